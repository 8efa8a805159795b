#ifndef CHAT_SERVER_METRICS_SCRAPE_ANSWER_H_
#define CHAT_SERVER_METRICS_SCRAPE_ANSWER_H_

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

/// The smallest HTTP/1.0 and 1.1 server a Prometheus scrape needs: GET
/// (or HEAD) /metrics and nothing else, one request per connection. Pure.

/// Where the request's head ends in what has arrived (after its empty
/// line), or 0 while it has not.
size_t HttpHeadEnd(std::string_view received);

/// The whole response to the request head `head`: 200 with `render()`'s
/// text for GET /metrics (a query string is ignored), its head alone for
/// HEAD, 404 for another path, 405 for another method, 400 for anything
/// that is not an HTTP/1.x request line.
std::string AnswerScrape(std::string_view head,
                         const std::function<std::string()>& render);

/// A response with no body other than its reason, for the refusals made
/// before a request is read: "431 Request Header Fields Too Large"...
std::string HttpRefusal(std::string_view status);

#endif  // CHAT_SERVER_METRICS_SCRAPE_ANSWER_H_
