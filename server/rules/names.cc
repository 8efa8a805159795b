#include "server/rules/names.h"

#include <unicode/uspoof.h>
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

bool IsMark(char32_t c) {
  utf8proc_category_t category = Category(c);
  return category == UTF8PROC_CATEGORY_MN || category == UTF8PROC_CATEGORY_MC ||
         category == UTF8PROC_CATEGORY_ME;
}

// Every blank: Unicode's White_Space, which holds the tab, the no-break
// and the ideographic spaces, and every space separator.
bool IsNameBlank(char32_t c) {
  return utf8::IsBlank(c) || Category(c) == UTF8PROC_CATEGORY_ZS ||
         Category(c) == UTF8PROC_CATEGORY_ZL ||
         Category(c) == UTF8PROC_CATEGORY_ZP;
}

// Letters and symbols that are drawn as nothing: the Hangul fillers and
// the blank braille pattern. Unicode calls them neither blanks nor
// format characters, yet "alice\u2800(private)" shows a space.
bool ShowsAsBlank(char32_t c) {
  return c == 0x115F || c == 0x1160 || c == 0x3164 || c == 0xFFA0 ||
         c == 0x2800;
}

bool IsUtf8(std::string_view text) {
  for (std::string_view rest = text; !rest.empty();) {
    utf8::Decoded d = utf8::Decode(rest);
    if (d.kind != utf8::Decoded::kValid) return false;
    rest.remove_prefix(static_cast<size_t>(d.length));
  }
  return true;
}

std::string CodePoint(char32_t c) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "U+%04X", static_cast<unsigned>(c));
  return buffer;
}

std::string Map(std::string_view text, utf8proc_option_t options) {
  utf8proc_uint8_t* mapped = nullptr;
  utf8proc_ssize_t length = utf8proc_map(
      reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
      static_cast<utf8proc_ssize_t>(text.size()), &mapped, options);
  if (length < 0) return std::string(text);
  std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owner(mapped,
                                                                &std::free);
  return std::string(reinterpret_cast<const char*>(mapped),
                     static_cast<size_t>(length));
}

// NFKC: full-width and other compatibility forms become plain ones.
std::string Compat(std::string_view text) {
  return Map(text, static_cast<utf8proc_option_t>(
                       UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_COMPAT));
}

// NFKC case-folded, invisible characters dropped (utf8proc_NFKC_Casefold).
std::string CaseFold(std::string_view text) {
  return Map(text, static_cast<utf8proc_option_t>(
                       UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_COMPAT |
                       UTF8PROC_CASEFOLD | UTF8PROC_IGNORE));
}

// The first code point of `c` decomposed and case-folded: U+FF9E
// HALFWIDTH KATAKANA VOICED SOUND MARK is a combining mark then.
char32_t FoldedStart(char32_t c) {
  std::string one;
  utf8::Append(&one, c);
  std::string folded = Map(
      one, static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_DECOMPOSE |
                                          UTF8PROC_COMPAT | UTF8PROC_CASEFOLD));
  utf8::Decoded d = utf8::Decode(folded);
  return d.kind == utf8::Decoded::kValid ? d.code_point : c;
}

// Case-folded and decomposed, without the marks that sit on another
// character: "alice" with a line below or a circle around is "alice".
std::string FoldWithoutMarks(std::string_view text) {
  std::string decomposed =
      Map(text, static_cast<utf8proc_option_t>(
                    UTF8PROC_STABLE | UTF8PROC_DECOMPOSE | UTF8PROC_COMPAT |
                    UTF8PROC_CASEFOLD | UTF8PROC_IGNORE));
  std::string out;
  out.reserve(decomposed.size());
  for (std::string_view rest = decomposed; !rest.empty();) {
    utf8::Decoded d = utf8::Decode(rest);
    if (d.kind != utf8::Decoded::kValid) return decomposed;
    utf8proc_category_t category = Category(d.code_point);
    if (category != UTF8PROC_CATEGORY_MN && category != UTF8PROC_CATEGORY_ME) {
      out.append(rest.substr(0, static_cast<size_t>(d.length)));
    }
    rest.remove_prefix(static_cast<size_t>(d.length));
  }
  return out;
}

// Unicode's confusable skeleton (UTS #39): "аlice" with a Cyrillic а,
// "a1ice" and "aIice" are all "alice".
std::string Skeleton(std::string_view text) {
  struct Close {
    void operator()(USpoofChecker* c) const { uspoof_close(c); }
  };
  // Const calls on one checker may run on any thread.
  static const std::unique_ptr<USpoofChecker, Close> checker = [] {
    UErrorCode error = U_ZERO_ERROR;
    return std::unique_ptr<USpoofChecker, Close>(uspoof_open(&error));
  }();
  if (!checker) return std::string(text);
  std::string skeleton(text.size() * 2 + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode error = U_ZERO_ERROR;
    int32_t length = uspoof_getSkeletonUTF8(
        checker.get(), 0, text.data(), static_cast<int32_t>(text.size()),
        skeleton.data(), static_cast<int32_t>(skeleton.size()), &error);
    if (error == U_BUFFER_OVERFLOW_ERROR) {
      skeleton.resize(static_cast<size_t>(length) + 1);
      continue;
    }
    if (U_FAILURE(error)) break;
    skeleton.resize(static_cast<size_t>(length));
    return skeleton;
  }
  // Without ICU's data names are still compared by their fold.
  return std::string(text);
}

// One key folds the case first, or "BILL" (skeleton "BlLL") would not
// be "bill"; the other takes the skeleton first, or "aIice" would fold
// to "aiice" before its capital I could pass for an l.
std::string SlowLookKey(std::string_view name) {
  return FoldWithoutMarks(Skeleton(Compat(name)));
}
std::string SlowCaseLookKey(std::string_view name) {
  return FoldWithoutMarks(Skeleton(CaseFold(name)));
}

// Most names are plain ASCII, and every step above maps an ASCII text a
// character at a time: such a name is keyed from a table the same steps
// made, several times faster than ICU, for lists of thousands of names.
// A character whose key is not ASCII takes the long way.
struct AsciiKeys {
  std::string look[128], case_look[128];
  bool plain[128] = {};
};

const AsciiKeys& Ascii() {
  static const AsciiKeys keys = [] {
    AsciiKeys k;
    for (int c = 1; c < 128; ++c) {
      std::string one(1, static_cast<char>(c));
      k.look[c] = SlowLookKey(one);
      k.case_look[c] = SlowCaseLookKey(one);
      k.plain[c] = true;
      for (char b : k.look[c] + k.case_look[c]) {
        if (static_cast<unsigned char>(b) >= 0x80) k.plain[c] = false;
      }
    }
    return k;
  }();
  return keys;
}

// The key of `name` from the table `keys`, or false when it has to be
// worked out.
bool FromTable(std::string_view name, const std::string (&keys)[128],
               std::string* key) {
  const AsciiKeys& ascii = Ascii();
  key->clear();
  for (char b : name) {
    auto c = static_cast<unsigned char>(b);
    if (c == 0 || c >= 128 || !ascii.plain[c]) return false;
    key->append(keys[c]);
  }
  return true;
}

std::string LookKey(std::string_view name) {
  std::string key;
  if (FromTable(name, Ascii().look, &key)) return key;
  return SlowLookKey(name);
}
std::string CaseLookKey(std::string_view name) {
  std::string key;
  if (FromTable(name, Ascii().case_look, &key)) return key;
  return SlowCaseLookKey(name);
}

// The problem of one form of a name with the rules on what a form may
// hold; `shown` is the name as the user sent it.
std::string FormProblem(std::string_view form, std::string_view shown) {
  if (form.find('|') != form.npos) {
    return "name must not contain \"|\" or blanks: " + CleanText(shown);
  }
  if (form.find(':') != form.npos) {
    return "name must not contain \":\", which address names hold: " +
           CleanText(shown);
  }
  return "";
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
    if (category == UTF8PROC_CATEGORY_CO) {
      return "name must not contain private-use characters, which look "
             "different everywhere: " +
             CodePoint(c);
    }
    if (ShowsAsBlank(c)) {
      return "name must not contain characters that show as blanks: " +
             CodePoint(c);
    }
  }
  // A mark at the start sits on whatever is shown before the name; the
  // half-width sound marks fold to one.
  if (IsMark(code_points[0]) || IsMark(FoldedStart(code_points[0]))) {
    return "name must not start with a combining mark: " +
           CodePoint(code_points[0]);
  }
  // What the name is compared by must not hold what the name may not:
  // "127.0.0.1：5000" with a full-width colon, or with U+2236 RATIO,
  // would be the address name of a newcomer.
  for (const std::string& form :
       {CaseFold(name), LookKey(name), CaseLookKey(name)}) {
    if (std::string problem = FormProblem(form, name); !problem.empty()) {
      return problem;
    }
  }
  // "alice(private): hi" on a public line would pass for alice's
  // private line.
  static const std::string kPrivate = LookKey("(private)");
  static const std::string kCasePrivate = CaseLookKey("(private)");
  if (LookKey(name).find(kPrivate) != std::string::npos ||
      CaseLookKey(name).find(kCasePrivate) != std::string::npos) {
    return "name must not contain \"(private)\", which private lines show: " +
           CleanText(name);
  }
  return "";
}

std::string NameKey(std::string_view name) {
  // Not UTF-8, or longer than any name: its own key, as nothing else can
  // be the same. The bound also keeps a private line to a 64 KB "name"
  // from costing the loop milliseconds of folding.
  if (name.size() > kMaxKeyedBytes || !IsUtf8(name)) {
    return std::string(name);
  }
  // Address names, which only the server gives, are compared as they
  // are: no chosen name holds a colon in any form.
  if (name.find(':') != name.npos) {
    bool ascii = true;
    for (char b : name) ascii = ascii && static_cast<unsigned char>(b) < 0x80;
    if (!ascii) return CaseFold(name);
    std::string key(name);
    for (char& b : key) {
      if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    }
    return key;
  }
  return CaseLookKey(name);
}

std::vector<std::string> NameKeys(std::string_view name) {
  std::vector<std::string> keys = {NameKey(name)};
  if (name.size() <= kMaxKeyedBytes && IsUtf8(name) &&
      name.find(':') == name.npos) {
    std::string other = LookKey(name);
    if (other != keys[0]) keys.push_back(std::move(other));
  }
  return keys;
}

std::string FreeName(const std::string& base,
                     const std::function<bool(const std::string&)>& taken) {
  std::string name = base;
  for (int n = 2; name.empty() || taken(name); ++n) {
    name = base + "#" + std::to_string(n);
  }
  return name;
}
