/*
 * Turns the head of one HTTP request into a complete response, working on strings alone.
 * HttpHeadEnd() tells when the whole head has arrived; AnswerScrape() then judges its request line
 * and ignores the header fields. Refusals and metrics alike are put together by Response(), which
 * tells the client that the connection closes.
 */
#include "server/metrics/scrape_answer.h"

namespace {

// Content-Length is the body's size even when `with_body` is false, so HEAD gets the same head as
// GET. `extra` holds whole header lines, CRLF included.
std::string Response(std::string_view status, std::string_view type,
                     const std::string& body, bool with_body,
                     std::string_view extra = "") {
  std::string out = "HTTP/1.1 " + std::string(status) + "\r\n";
  out += "Content-Type: " + std::string(type) + "\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += extra;
  // One request per connection keeps the responder a few lines long.
  out += "Connection: close\r\n\r\n";
  if (with_body) out += body;
  return out;
}

}  // namespace

size_t HttpHeadEnd(std::string_view received) {
  // Lines end in CRLF; a bare LF is taken too, as most servers do.
  size_t crlf = received.find("\r\n\r\n");
  size_t lf = received.find("\n\n");
  size_t end = std::string_view::npos;
  if (crlf != std::string_view::npos) end = crlf + 4;
  // npos is the largest size_t, so a bare LF end also wins when no CRLF end was found.
  if (lf != std::string_view::npos && lf + 2 < end) end = lf + 2;
  return end == std::string_view::npos ? 0 : end;
}

std::string HttpRefusal(std::string_view status) {
  return Response(status, "text/plain; charset=utf-8",
                  std::string(status) + "\n", true);
}

std::string AnswerScrape(std::string_view head,
                         const std::function<std::string()>& render) {
  std::string_view line = head.substr(0, head.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  size_t first = line.find(' ');
  size_t second =
      first == std::string_view::npos ? first : line.find(' ', first + 1);
  // Exactly two spaces are allowed: with one, `second` is npos; a third is found after it.
  if (second == std::string_view::npos ||
      line.find(' ', second + 1) != std::string_view::npos) {
    return HttpRefusal("400 Bad Request");
  }
  std::string_view method = line.substr(0, first);
  std::string_view target = line.substr(first + 1, second - first - 1);
  std::string_view version = line.substr(second + 1);
  if (version != "HTTP/1.0" && version != "HTTP/1.1") {
    return HttpRefusal("400 Bad Request");
  }
  bool head_only = method == "HEAD";
  // Judged before the path, so a POST to an unknown path gets 405, not 404.
  if (!head_only && method != "GET") {
    std::string body = "405 Method Not Allowed\n";
    return Response("405 Method Not Allowed", "text/plain; charset=utf-8", body,
                    true, "Allow: GET, HEAD\r\n");
  }
  std::string_view path = target.substr(0, target.find('?'));
  if (path != "/metrics") return HttpRefusal("404 Not Found");
  // render() runs for HEAD too, since the length is needed; refused requests do not reach it.
  return Response("200 OK", "text/plain; version=0.0.4", render(), !head_only);
}
