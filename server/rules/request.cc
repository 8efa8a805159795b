#include "server/rules/request.h"

#include "server/rules/clean_text.h"

namespace {

constexpr std::string_view kWho = "who";
constexpr std::string_view kPrivatePrefix = "to|";
constexpr std::string_view kRenamePrefix = "rename|";

}  // namespace

Request ParseRequest(std::string_view line) {
  Request r;
  if (line.empty()) return r;
  // A new name is judged as it was sent: cleaning would turn what the
  // naming rules refuse into something they might take.
  if (line.starts_with(kRenamePrefix)) {
    r.kind = Request::kRename;
    r.name = line.substr(kRenamePrefix.size());
    return r;
  }
  std::string clean = CleanText(line);
  std::string_view text = clean;
  if (text == kWho) {
    r.kind = Request::kWho;
  } else if (text.starts_with(kPrivatePrefix)) {
    text.remove_prefix(kPrivatePrefix.size());
    size_t bar = text.find('|');
    if (bar == std::string_view::npos) {
      r.kind = Request::kBadPrivate;
    } else {
      r.kind = Request::kPrivate;
      r.name = text.substr(0, bar);
      r.text = text.substr(bar + 1);
    }
  } else {
    r.kind = Request::kPublic;
    r.text = std::move(clean);
  }
  return r;
}
