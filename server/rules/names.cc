#include "server/rules/names.h"

#include <utf8proc.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "base/utf8.h"
#include "server/rules/clean_text.h"

namespace {

utf8proc_category_t Category(char32_t c) {
  return utf8proc_category(static_cast<utf8proc_int32_t>(c));
}

// Every blank: Unicode's White_Space, which holds the tab, the no-break
// and the ideographic spaces, and every space separator.
bool IsNameBlank(char32_t c) {
  return utf8::IsBlank(c) || Category(c) == UTF8PROC_CATEGORY_ZS ||
         Category(c) == UTF8PROC_CATEGORY_ZL ||
         Category(c) == UTF8PROC_CATEGORY_ZP;
}

std::string CodePoint(char32_t c) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "U+%04X", static_cast<unsigned>(c));
  return buffer;
}

}  // namespace

std::string NameProblem(std::string_view name) {
  if (name.empty()) return "name must not be empty";
  std::u32string code_points;
  for (std::string_view rest = name; !rest.empty();) {
    utf8::Decoded d = utf8::Decode(rest);
    if (d.kind != utf8::Decoded::kValid) return "name must be valid UTF-8";
    code_points.push_back(d.code_point);
    rest.remove_prefix(static_cast<size_t>(d.length));
  }
  if (code_points.size() > kMaxNameLength) {
    return "name must be at most " + std::to_string(kMaxNameLength) +
           " characters long";
  }
  // The name is shown back only where it is visible and cleaned: it may
  // hold controls besides the blank.
  for (char32_t c : code_points) {
    if (c == '|' || IsNameBlank(c)) {
      return "name must not contain \"|\" or blanks: " + CleanText(name);
    }
  }
  for (char32_t c : code_points) {
    if (c == ':') {
      return "name must not contain \":\", which address names hold: " +
             CleanText(name);
    }
  }
  for (char32_t c : code_points) {
    utf8proc_category_t category = Category(c);
    if (category == UTF8PROC_CATEGORY_CC || category == UTF8PROC_CATEGORY_CF) {
      return "name must not contain invisible control or format "
             "characters: " +
             CodePoint(c);
    }
    if (category == UTF8PROC_CATEGORY_CN) {
      return "name must not contain unassigned characters: " + CodePoint(c);
    }
  }
  return "";
}

std::string NameKey(std::string_view name) {
  // utf8proc_NFKC_Casefold's options, for a text with a length.
  constexpr auto kOptions = static_cast<utf8proc_option_t>(
      UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_COMPAT | UTF8PROC_CASEFOLD |
      UTF8PROC_IGNORE);
  utf8proc_uint8_t* folded = nullptr;
  utf8proc_ssize_t length = utf8proc_map(
      reinterpret_cast<const utf8proc_uint8_t*>(name.data()),
      static_cast<utf8proc_ssize_t>(name.size()), &folded, kOptions);
  if (length < 0) return std::string(name);
  std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owner(folded,
                                                                &std::free);
  return std::string(reinterpret_cast<const char*>(folded),
                     static_cast<size_t>(length));
}

std::string FreeName(const std::string& base,
                     const std::function<bool(const std::string&)>& taken) {
  std::string name = base;
  for (int n = 2; name.empty() || taken(name); ++n) {
    name = base + "#" + std::to_string(n);
  }
  return name;
}
