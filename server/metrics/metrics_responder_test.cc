// The metrics responder on a real TCP socket on 127.0.0.1, driven as the
// loop would drive it.

#include "server/metrics/metrics_responder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include "base/fd_io.h"
#include "gtest/gtest.h"
#include "server/loop/listener.h"
#include "testsupport/loop_driver.h"

namespace {

using Clock = MetricsResponder::Clock;
using std::chrono::milliseconds;

// Client and server share one thread here, so nothing is answered unless Serve runs. loop_ holds a
// plain pointer to responder_ and is declared after it, so that it is destroyed first.
class MetricsResponderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UniqueFd listener;
    std::string address;
    // Port 0 lets the system choose a free one, so parallel runs do not collide. The port is then
    // read from behind the last colon of the address.
    Status s = Listen("127.0.0.1", 0, &listener, &address);
    ASSERT_TRUE(s.ok()) << s.message();
    port_ = std::stoi(address.substr(address.rfind(':') + 1));
    // The body counts the calls, so a test can tell that each scrape renders anew: the first gives
    // "chat_users 1", the second "chat_users 2".
    responder_ = std::make_unique<MetricsResponder>(
        std::move(listener),
        [this] { return "chat_users " + std::to_string(++scrapes_) + "\n"; });
    loop_ = std::make_unique<LoopDriver<MetricsResponder>>(responder_.get());
  }

  UniqueFd Connect() {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port_));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // This succeeds before the responder accepts, because the kernel completes the handshake for a
    // listening socket by itself.
    EXPECT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&address),
                        sizeof address),
              0);
    return fd;
  }

  // Serves for up to `limit`, or until a connection is gone.
  void Serve(milliseconds limit) {
    loop_->Run(limit, [this](MetricsResponder::Id id) {
      // False keeps the driver serving; true follows Forget, once the responder has dropped the
      // id, and ends the run.
      if (!responder_->OnReady(id)) return false;
      loop_->Forget(id);
      return true;
    });
  }

  // Serves while reading what `fd` gets until the server closes it.
  std::string Answer(int fd) {
    std::string got;
    auto until = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < until) {
      // Short turns alternate serving with reading. The poll below has a deadline of now and so
      // does not wait, leaving the time to the server.
      Serve(milliseconds(20));
      pollfd p{fd, POLLIN, 0};
      if (PollUntil(&p, 1, Clock::now()) <= 0) continue;
      char buffer[4096];
      ssize_t n = ReadSome(fd, buffer, sizeof buffer);
      if (n <= 0) return got;
      got.append(buffer, static_cast<size_t>(n));
    }
    // Reached when the server has not closed within 5 s. The mark spoils the end of the text, so a
    // check on the body fails.
    return got + "<no end>";
  }

  std::string StatusLine(const std::string& answer) {
    return answer.substr(0, answer.find("\r\n"));
  }

  int port_ = 0;
  int scrapes_ = 0;
  std::unique_ptr<MetricsResponder> responder_;
  std::unique_ptr<LoopDriver<MetricsResponder>> loop_;
};

TEST_F(MetricsResponderTest, ScrapesAndRefusals) {
  struct Case {
    std::string request, status, body;
  };
  // The rows share one responder, so their order matters: the two good scrapes expect 1 and then
  // 2. The last row fills the whole request limit without ever ending the head, which brings the
  // 431.
  const std::vector<Case> cases = {
      {"GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 200 OK",
       "chat_users 1\n"},
      {"GET /metrics HTTP/1.0\r\n\r\n", "HTTP/1.1 200 OK", "chat_users 2\n"},
      {"GET /other HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found",
       "404 Not Found\n"},
      {"DELETE /metrics HTTP/1.1\r\n\r\n", "HTTP/1.1 405 Method Not Allowed",
       "405 Method Not Allowed\n"},
      {std::string(MetricsResponder::kMaxRequest, 'x'),
       "HTTP/1.1 431 Request Header Fields Too Large",
       "431 Request Header Fields Too Large\n"},
  };
  for (const Case& c : cases) {
    UniqueFd client = Connect();
    ASSERT_TRUE(WriteAll(client.get(), c.request));
    std::string answer = Answer(client.get());
    EXPECT_EQ(StatusLine(answer), c.status) << c.request.substr(0, 40);
    EXPECT_TRUE(answer.ends_with("\r\n\r\n" + c.body))
        << c.request.substr(0, 40) << "\n"
        << answer;
  }
}

TEST_F(MetricsResponderTest, SlowAndManyClientsCannotHoldItUp) {
  // More idle clients than it serves at once: the one past the limit is
  // told so; the others wait for their deadline.
  std::vector<UniqueFd> idle;
  for (size_t i = 0; i < MetricsResponder::kMaxOpen; ++i) {
    idle.push_back(Connect());
    // The head is left unfinished, so each client keeps its place until the deadline.
    ASSERT_TRUE(WriteAll(idle.back().get(), "GET /metr"));
  }
  // All the clients are already waiting when serving starts, so one Accept call can take them in
  // with the same `now` and hence the same deadline.
  Serve(milliseconds(200));
  ASSERT_EQ(loop_->open(), MetricsResponder::kMaxOpen);
  UniqueFd extra = Connect();
  EXPECT_EQ(StatusLine(Answer(extra.get())),
            "HTTP/1.1 503 Service Unavailable");

  auto deadline = responder_->NextDeadline();
  ASSERT_TRUE(deadline);
  // Expire takes the time as an argument, so both sides of the deadline are tried without waiting
  // 10 s: 1 ms before it nobody goes, 1 ms after it all do.
  EXPECT_TRUE(responder_->Expire(*deadline - milliseconds(1)).empty());
  auto gone = responder_->Expire(*deadline + milliseconds(1));
  EXPECT_EQ(gone.size(), MetricsResponder::kMaxOpen);
  // Expire was called directly, not through the driver, so the driver must be told to drop these
  // ids before it serves again.
  for (auto id : gone) loop_->Forget(id);
  EXPECT_EQ(StatusLine(Answer(idle[0].get())), "HTTP/1.1 408 Request Timeout");

  // And a scrape goes through again.
  UniqueFd client = Connect();
  ASSERT_TRUE(WriteAll(client.get(), "GET /metrics HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(StatusLine(Answer(client.get())), "HTTP/1.1 200 OK");
}

TEST_F(MetricsResponderTest, PeerLeavingEarlyIsForgotten) {
  {
    // The inner scope closes the client after half a request, while the responder still waits for
    // the rest.
    UniqueFd client = Connect();
    ASSERT_TRUE(WriteAll(client.get(), "GET /met"));
    Serve(milliseconds(100));
    ASSERT_EQ(loop_->open(), 1u);
  }
  Serve(milliseconds(500));
  EXPECT_EQ(loop_->open(), 0u);
  // No deadline is left either, so the loop would not wake for a connection that is gone.
  EXPECT_FALSE(responder_->NextDeadline());
}

}  // namespace
