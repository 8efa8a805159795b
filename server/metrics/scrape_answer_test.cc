// What the metrics responder answers to each request.

#include "server/metrics/scrape_answer.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace {

TEST(ScrapeAnswer, HeadEnd) {
  struct Case {
    std::string received;
    size_t end;
  };
  // Each end counts the head with its empty line: a request line of 21 characters ends at 25 with
  // two CRLFs and at 23 with two bare LFs. What follows the head, such as "more", is left out.
  const std::vector<Case> cases = {
      {"", 0},
      {"GET /metrics HTTP/1.1\r\n", 0},
      {"GET /metrics HTTP/1.1\r\nHost: x\r\n", 0},
      {"GET /metrics HTTP/1.1\r\n\r\n", 25},
      {"GET /metrics HTTP/1.0\n\n", 23},
      {"GET / HTTP/1.0\r\n\r\nmore", 18},
      {"GET / HTTP/1.0\n\nX\r\n\r\n", 16},  // the first end counts
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HttpHeadEnd(c.received), c.end) << c.received;
  }
}

TEST(ScrapeAnswer, Responses) {
  // 12 characters and a newline, hence the Content-Length of 13 below.
  const std::string metrics = "chat_users 3\n";
  auto render = [&] { return metrics; };
  const std::string ok =
      "HTTP/1.1 200 OK\r\nContent-Type: text/plain; version=0.0.4\r\n"
      "Content-Length: 13\r\nConnection: close\r\n\r\n";
  // The body is the status and a newline, hence size() + 1: "404 Not Found" gives 14. `extra`
  // stands between Content-Length and Connection, where Response() puts it.
  auto refusal = [](const std::string& status, const std::string& extra = "") {
    return "HTTP/1.1 " + status +
           "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
           std::to_string(status.size() + 1) + "\r\n" + extra +
           "Connection: close\r\n\r\n" + status + "\n";
  };
  struct Case {
    std::string head, expected;
  };
  // A missing version, a doubled space and a line without spaces break the two-space rule and get
  // 400. Methods are compared with their case, so "get" is a 405, and the path must be exactly
  // "/metrics" once the query is cut off.
  const std::vector<Case> cases = {
      {"GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", ok + metrics},
      {"GET /metrics HTTP/1.0\r\n\r\n", ok + metrics},
      {"GET /metrics?x=1 HTTP/1.1\r\n\r\n", ok + metrics},
      {"GET /metrics HTTP/1.1\n\n", ok + metrics},
      {"HEAD /metrics HTTP/1.1\r\n\r\n", ok},
      {"GET / HTTP/1.1\r\n\r\n", refusal("404 Not Found")},
      {"GET /metrics/ HTTP/1.1\r\n\r\n", refusal("404 Not Found")},
      {"GET /metricsx HTTP/1.1\r\n\r\n", refusal("404 Not Found")},
      {"POST /metrics HTTP/1.1\r\n\r\n",
       refusal("405 Method Not Allowed", "Allow: GET, HEAD\r\n")},
      {"get /metrics HTTP/1.1\r\n\r\n",
       refusal("405 Method Not Allowed", "Allow: GET, HEAD\r\n")},
      {"GET /metrics HTTP/2.0\r\n\r\n", refusal("400 Bad Request")},
      {"GET /metrics\r\n\r\n", refusal("400 Bad Request")},
      {"GET  /metrics HTTP/1.1\r\n\r\n", refusal("400 Bad Request")},
      {"\x16\x03\x01\x02\x01\n\n", refusal("400 Bad Request")},
      {"\r\n\r\n", refusal("400 Bad Request")},
  };
  for (const Case& c : cases) {
    // Whole responses are compared, so the order of the headers counts and a body after HEAD would
    // fail.
    EXPECT_EQ(AnswerScrape(c.head, render), c.expected) << c.head;
  }
}

}  // namespace
