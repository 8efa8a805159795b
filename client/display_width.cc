// Widths come from utf8proc, which follows the current Unicode tables
// (East Asian Width and emoji presentation) whatever locale the user
// runs in. The C library's wcwidth depends on the locale, and answers -1
// for characters newer than its tables, such as recent emoji.

#include "client/display_width.h"

#include <utf8proc.h>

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
