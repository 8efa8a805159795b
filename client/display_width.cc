// Widths come from utf8proc, which follows the current Unicode tables
// (East Asian Width and emoji presentation) whatever locale the user
// runs in. The C library's wcwidth depends on the locale, and answers -1
// for characters newer than its tables, such as recent emoji.

#include "client/display_width.h"

#include <utf8proc.h>

#include <algorithm>

int CharWidth(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return 0;
  if (c > 0x10FFFF) return 1;
  return utf8proc_charwidth(static_cast<utf8proc_int32_t>(c));
}

int TextWidth(std::u32string_view text) {
  int width = 0;
  for (char32_t c : text) width += CharWidth(c);
  return width;
}

namespace {

constexpr char32_t kZeroWidthJoiner = 0x200D;

int BoundClass(char32_t c) {
  if (c > 0x10FFFF) return UTF8PROC_BOUNDCLASS_OTHER;
  return utf8proc_get_property(static_cast<utf8proc_int32_t>(c))->boundclass;
}

bool Breaks(char32_t a, char32_t b, utf8proc_int32_t* state) {
  if (a > 0x10FFFF || b > 0x10FFFF) return true;
  return utf8proc_grapheme_break_stateful(static_cast<utf8proc_int32_t>(a),
                                          static_cast<utf8proc_int32_t>(b),
                                          state);
}

// Whether a cluster surely starts at `i`: the rules that look further
// back than one character (flags, emoji joined by ZWJ, conjuncts) only do
// so after a regional indicator, a joiner or a mark; otherwise the two
// characters around `i` decide.
bool SureEdge(std::u32string_view text, size_t i) {
  if (i == 0 || i >= text.size()) return true;
  int before = BoundClass(text[i - 1]);
  if (before == UTF8PROC_BOUNDCLASS_REGIONAL_INDICATOR ||
      before == UTF8PROC_BOUNDCLASS_ZWJ ||
      before == UTF8PROC_BOUNDCLASS_EXTEND) {
    return false;
  }
  utf8proc_int32_t state = 0;
  return Breaks(text[i - 1], text[i], &state);
}

}  // namespace

size_t ClusterEnd(std::u32string_view text, size_t i) {
  if (i >= text.size()) return text.size();
  utf8proc_int32_t state = 0;
  size_t j = i + 1;
  while (j < text.size() && !Breaks(text[j - 1], text[j], &state)) ++j;
  return j;
}

size_t ClusterEdgeAtOrBefore(std::u32string_view text, size_t i) {
  i = std::min(i, text.size());
  while (!SureEdge(text, i)) --i;
  return i;
}

size_t ClusterStart(std::u32string_view text, size_t i) {
  if (i == 0) return 0;
  size_t start = ClusterEdgeAtOrBefore(text, i - 1);
  for (;;) {
    size_t end = ClusterEnd(text, start);
    if (end >= i) return start;
    start = end;
  }
}

int WidthAfter(char32_t previous, char32_t c) {
  int bound = BoundClass(c);
  if (previous == kZeroWidthJoiner &&
      (bound == UTF8PROC_BOUNDCLASS_EXTENDED_PICTOGRAPHIC ||
       bound == UTF8PROC_BOUNDCLASS_E_BASE ||
       bound == UTF8PROC_BOUNDCLASS_E_BASE_GAZ ||
       bound == UTF8PROC_BOUNDCLASS_GLUE_AFTER_ZWJ)) {
    return 0;
  }
  if (bound == UTF8PROC_BOUNDCLASS_V || bound == UTF8PROC_BOUNDCLASS_T) {
    int before = BoundClass(previous);
    if (before == UTF8PROC_BOUNDCLASS_L || before == UTF8PROC_BOUNDCLASS_V ||
        before == UTF8PROC_BOUNDCLASS_T || before == UTF8PROC_BOUNDCLASS_LV ||
        before == UTF8PROC_BOUNDCLASS_LVT) {
      return 0;
    }
  }
  return CharWidth(c);
}

int ClusterWidth(std::u32string_view cluster) {
  if (cluster.empty()) return 0;
  const int first = BoundClass(cluster[0]);
  if (first == UTF8PROC_BOUNDCLASS_REGIONAL_INDICATOR && cluster.size() >= 2) {
    return 2;  // a flag
  }
  const bool emoji = first == UTF8PROC_BOUNDCLASS_EXTENDED_PICTOGRAPHIC ||
                     first == UTF8PROC_BOUNDCLASS_E_BASE ||
                     first == UTF8PROC_BOUNDCLASS_E_BASE_GAZ ||
                     first == UTF8PROC_BOUNDCLASS_E_ZWG;
  int width = 0;
  for (size_t k = 0; k < cluster.size(); ++k) {
    char32_t c = cluster[k];
    // What a joiner joins to an emoji is drawn in the emoji's cell.
    if (emoji && c == kZeroWidthJoiner) break;
    int bound = BoundClass(c);
    if (k > 0 &&
        (bound == UTF8PROC_BOUNDCLASS_V || bound == UTF8PROC_BOUNDCLASS_T)) {
      continue;  // a Hangul syllable in jamo is as wide as its first
    }
    width += CharWidth(c);
  }
  return width;
}
