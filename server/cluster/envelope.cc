/*
 * Turns envelopes into the text sent between nodes and back. The four leading fields are cut off
 * at single spaces, so token and kind must hold none, while the payload may.
 */
#include "server/cluster/envelope.h"

#include <charconv>

namespace {

// Decimal digits only, no sign, and the value must fit.
bool ParseNumber(std::string_view text, uint64_t* n) {
  const char* end = text.data() + text.size();
  auto [at, error] = std::from_chars(text.data(), end, *n);
  // `at == end` refuses trailing characters, as in "12x".
  return error == std::errc() && at == end && !text.empty();
}

}  // namespace

std::string EncodeEnvelope(const Envelope& e) {
  return e.token + " " + std::to_string(e.seq) + " " + e.kind + " " +
         std::to_string(e.version) + " " + e.payload;
}

bool ParseEnvelope(std::string_view text, Envelope* envelope) {
  std::string_view rest = text, token, seq, kind, version;
  Envelope e;
  // "t 5 msg 2 hi all" leaves "hi all" in `rest`. Parsing into `e` keeps `*envelope` unchanged on
  // failure.
  if (!CutField(&rest, ' ', &token) || !CutField(&rest, ' ', &seq) ||
      !CutField(&rest, ' ', &kind) || !CutField(&rest, ' ', &version) ||
      token.empty() || kind.empty() || !ParseNumber(seq, &e.seq) ||
      !ParseNumber(version, &e.version)) {
    return false;
  }
  e.token = token;
  e.kind = kind;
  e.payload = rest;
  *envelope = std::move(e);
  return true;
}

bool CutField(std::string_view* rest, char sep, std::string_view* head) {
  size_t at = rest->find(sep);
  if (at == std::string_view::npos) return false;
  *head = rest->substr(0, at);
  rest->remove_prefix(at + 1);
  return true;
}
