#include "server/cluster/payload.h"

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

std::string Encode(const Public& p) { return Join(p.from, p.text); }
std::string Encode(const Private& p) {
  return Join(p.to, Join(p.from, p.text));
}
std::string Encode(const Rename& p) { return Join(p.old, p.name); }

bool Decode(std::string_view text, Public* p) {
  std::string_view from;
  if (!CutField(&text, kBar, &from)) return false;
  *p = {Name(from), CleanText(text)};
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
