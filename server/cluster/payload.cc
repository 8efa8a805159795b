/*
 * Writes public, private and rename payloads as one string with bars between the fields, and reads
 * them back. Decoding cuts fields off the front, so the last keeps any further bars, and cleans
 * each text before storing it; encoding cleans nothing.
 */
#include "server/cluster/payload.h"

#include <charconv>
#include <utility>

#include "server/cluster/envelope.h"
#include "server/rules/clean_text.h"

namespace payload {
namespace {

constexpr char kBar = '|';

std::string Join(std::string_view a, std::string_view b) {
  std::string text;
  text.reserve(a.size() + b.size() + 1);
  text.append(a).push_back(kBar);
  text.append(b);
  return text;
}

}  // namespace

std::string Name(std::string_view bytes) { return CleanText(bytes); }

std::string Encode(const Public& p) {
  if (p.sent_ms == 0) return Join(p.from, p.text);
  return Join(p.from + " " + std::to_string(p.sent_ms), p.text);
}
std::string Encode(const Private& p) {
  return Join(p.to, Join(p.from, p.text));
}
std::string Encode(const Rename& p) { return Join(p.old, p.name); }

bool Decode(std::string_view text, Public* p) {
  std::string_view from;
  if (!CutField(&text, kBar, &from)) return false;
  std::string_view sent;
  uint64_t ms = 0;
  if (CutField(&from, ' ', &sent)) {
    // The cut left the name in `sent` and the stamp in `from`: "bob 1700" is "bob" and "1700"
    // until swapped.
    std::swap(sent, from);
    // A stamp that is no number is no stamp; the line still counts.
    auto [end, error] =
        std::from_chars(sent.data(), sent.data() + sent.size(), ms);
    // Trailing characters void the stamp too: from_chars reads 12 from "12x" and reports no error.
    if (error != std::errc() || end != sent.data() + sent.size()) ms = 0;
  }
  *p = {Name(from), CleanText(text), ms};
  return true;
}

bool Decode(std::string_view text, Private* p) {
  std::string_view to, from;
  if (!CutField(&text, kBar, &to) || !CutField(&text, kBar, &from)) {
    return false;
  }
  *p = {Name(to), Name(from), CleanText(text)};
  return true;
}

bool Decode(std::string_view text, Rename* p) {
  std::string_view old;
  if (!CutField(&text, kBar, &old)) return false;
  *p = {Name(old), Name(text)};
  return true;
}

}  // namespace payload
