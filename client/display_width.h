#ifndef CHAT_CLIENT_DISPLAY_WIDTH_H_
#define CHAT_CLIENT_DISPLAY_WIDTH_H_

#include <cstddef>
#include <string_view>

/// How many terminal columns a character takes: 2 for CJK, fullwidth
/// forms and emoji, 0 for combining marks and other characters drawn on
/// the one before, 1 for the rest. Controls take 0: the input line never
/// shows them, and the output passes only those it means to obey.
int CharWidth(char32_t c);

/// The columns that a run of characters takes on one row.
int TextWidth(std::u32string_view text);

/// What a person sees as one character is an extended grapheme cluster:
/// a letter with its accents, a flag (two regional indicators), an emoji
/// with its modifiers or a family joined by ZWJ. These find their edges
/// by the Unicode rules (utf8proc's), in text that starts at a cluster.

/// Where the cluster that starts at `i` ends; `i` if `i` is at the end.
size_t ClusterEnd(std::u32string_view text, size_t i);

/// Where the cluster that ends at `i`, or holds it, starts; 0 if `i` is 0.
size_t ClusterStart(std::u32string_view text, size_t i);

/// A cluster's edge at or before `i`, near it where the text allows,
/// from which ClusterEnd can walk forwards.
size_t ClusterEdgeAtOrBefore(std::u32string_view text, size_t i);

/// The columns `c` adds to a row after `previous`, as ClusterWidth counts
/// them: none for an emoji joined by ZWJ or a Hangul jamo that goes on a
/// syllable.
int WidthAfter(char32_t previous, char32_t c);

/// The columns a terminal gives one cluster: a flag or a ZWJ sequence of
/// emoji takes 2, like the emoji it begins with; the marks and Hangul
/// vowel and final jamo drawn on a character take none.
int ClusterWidth(std::u32string_view cluster);

#endif  // CHAT_CLIENT_DISPLAY_WIDTH_H_
