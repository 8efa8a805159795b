#include "server/names.h"

namespace {

// Blanks a user could type inside a name: space, tab, no-break space and
// the ideographic space of Chinese input methods.
constexpr std::string_view kBlanks[] = {" ", "\t", "\u00a0", "\u3000"};

}  // namespace

std::string NameProblem(std::string_view name) {
  if (name.empty()) return "name must not be empty";
  bool blank = false;
  for (std::string_view b : kBlanks) blank |= name.find(b) != name.npos;
  if (blank || name.find('|') != name.npos) {
    return "name must not contain \"|\" or blanks: " + std::string(name);
  }
  return "";
}

std::string FreeName(const std::string& base,
                     const std::function<bool(const std::string&)>& taken) {
  std::string name = base;
  // The number is put after `base`, not after the last attempt: with "A" and "A#2" taken the
  // result is "A#3". The loop ends only when `taken` returns false.
  for (int n = 2; name.empty() || taken(name); ++n) {
    name = base + "#" + std::to_string(n);
  }
  return name;
}
