#include "testsupport/word_input_cases.h"

const std::vector<WordCase>& WordCases() {
  static const std::vector<WordCase> cases = {
      {"\nnext\n", kUnchangedWord, ScanOutcome::kEmptyLine, "", "next\n"},
      {"  \t \nnext\n", kUnchangedWord, ScanOutcome::kEmptyLine, "", "next\n"},
      {"hello\nnext\n", "hello", ScanOutcome::kStored, "", "next\n"},
      {"  hello  \nnext\n", "hello", ScanOutcome::kStored, "", "next\n"},
      {"hello\r\nnext\n", "hello", ScanOutcome::kStored, "", "next\n"},
      // The first character of the next word is kept, not dropped.
      {"hello world\nnext\n", "hello", ScanOutcome::kExtraText, "w",
       "orld\nnext\n"},
      {"hello\u3000world\n", "hello", ScanOutcome::kExtraText, "w", "orld\n"},
      {"hello\u00a0world\n", "hello", ScanOutcome::kExtraText, "w", "orld\n"},
      {"\u3000\u2028\u0085hi\n", "hi", ScanOutcome::kStored, "", ""},
      {"你好\nnext\n", "你好", ScanOutcome::kStored, "", "next\n"},
      {"ab\xff"
       "cd\n",
       "ab\xef\xbf\xbd"
       "cd",
       ScanOutcome::kStored, "", ""},
      {"a|b\n", "a|b", ScanOutcome::kStored, "", ""},
      {"hello", "hello", ScanOutcome::kStored, "", ""},
      {"", kUnchangedWord, ScanOutcome::kEndOfInput, "", ""},
      {"   ", kUnchangedWord, ScanOutcome::kEndOfInput, "", ""},
      // The zero-width space is no blank; U+0085 and U+2028 are blanks
      // but do not end the line.
      {"a\u200bb\n", "a\u200bb", ScanOutcome::kStored, "", ""},
      {"a\u2028\u0085\nrest\n", "a", ScanOutcome::kStored, "", "rest\n"},
      // Controls and zero bytes belong to the word.
      {std::string("a\0b\x01\x7f\n", 6), std::string("a\0b\x01\x7f", 5),
       ScanOutcome::kStored, "", ""},
      // Each byte outside a well-formed sequence becomes one U+FFFD, and
      // the bytes behind a bad lead are decoded afresh.
      {"\xe4\xbd"
       "A\n",
       "\xef\xbf\xbd\xef\xbf\xbd"
       "A",
       ScanOutcome::kStored, "", ""},
      {"\xf0\xe4\xbd\xa0\n", "\xef\xbf\xbd你", ScanOutcome::kStored, "", ""},
      {"\xc0\xaf\n", "\xef\xbf\xbd\xef\xbf\xbd", ScanOutcome::kStored, "", ""},
      {"\xed\xa0\x80\n", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd",
       ScanOutcome::kStored, "", ""},
      {"\xf4\x90\x80\x80\n", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd",
       ScanOutcome::kStored, "", ""},
      {"\xf0\x9f\x98\x80\n", "\xf0\x9f\x98\x80", ScanOutcome::kStored, "", ""},
      // A truncated sequence at the end of the input.
      {"ab\xe4\xbd", "ab\xef\xbf\xbd\xef\xbf\xbd", ScanOutcome::kStored, "",
       ""},
      // The one character behind the word decides; a bad one is kept
      // with the bytes held behind its lead, not lost.
      {"hi \xe4\xbd"
       "x\n",
       "hi", ScanOutcome::kExtraText,
       "\xef\xbf\xbd\xbd"
       "x",
       "\n"},
  };
  return cases;
}

const std::vector<NumberCase>& NumberCases() {
  static const std::vector<NumberCase> cases = {
      {"\nnext\n", kUnchangedNumber, ScanOutcome::kEmptyLine, "", "next\n"},
      {"2\nnext\n", 2, ScanOutcome::kStored, "", "next\n"},
      {" 2 \nnext\n", 2, ScanOutcome::kStored, "", "next\n"},
      {"-7\n", -7, ScanOutcome::kStored, "", ""},
      {"+5\n", 5, ScanOutcome::kStored, "", ""},
      // The character behind the number is kept, not consumed.
      {"2 3\nnext\n", 2, ScanOutcome::kExtraText, "3", "\nnext\n"},
      {"2abc\n", 2, ScanOutcome::kExtraText, "a", "bc\n"},
      {"1 hello\n", 1, ScanOutcome::kExtraText, "h", "ello\n"},
      // The character that refuses a number is kept, not lost.
      {"abc\n", kUnchangedNumber, ScanOutcome::kNotANumber, "a", "bc\n"},
      {"\uff12\nnext\n", kUnchangedNumber, ScanOutcome::kNotANumber, "\uff12",
       "\nnext\n"},
      {"\xe4\xbd"
       "A\n",
       kUnchangedNumber, ScanOutcome::kNotANumber,
       "\xef\xbf\xbd\xbd"
       "A",
       "\n"},
      {"0x1F\n", 31, ScanOutcome::kStored, "", ""},
      {"0b101\n", 5, ScanOutcome::kStored, "", ""},
      {"0o17\n", 15, ScanOutcome::kStored, "", ""},
      {"017\n", 15, ScanOutcome::kStored, "", ""},
      // Kept: the 8.
      {"08\nnext\n", 0, ScanOutcome::kExtraText, "8", "\nnext\n"},
      {"1_000\n", 1000, ScanOutcome::kStored, "", ""},
      {"0x_1f\n", 31, ScanOutcome::kStored, "", ""},
      // A refused literal keeps the line feed behind it, so the next
      // read sees the line end instead of the next line.
      {"1__0\nnext\n", kUnchangedNumber, ScanOutcome::kNotANumber, "\n",
       "next\n"},
      {"0x\nnext\n", kUnchangedNumber, ScanOutcome::kNotANumber, "\n",
       "next\n"},
      {"-\nnext\n", kUnchangedNumber, ScanOutcome::kNotANumber, "\n", "next\n"},
      {"9223372036854775808\nnext\n", kUnchangedNumber,
       ScanOutcome::kOutOfRange, "\n", "next\n"},
      {"-9223372036854775808\n", INT64_MIN, ScanOutcome::kStored, "", ""},
      {"", kUnchangedNumber, ScanOutcome::kEndOfInput, "", ""},
      {"0", 0, ScanOutcome::kStored, "", ""},
      {"+", kUnchangedNumber, ScanOutcome::kEndOfInput, "", ""},
      {"12", 12, ScanOutcome::kStored, "", ""},
      // Kept: the g, the 2.
      {"0xFFg\n", 255, ScanOutcome::kExtraText, "g", "\n"},
      {"0b12\n", 1, ScanOutcome::kExtraText, "2", "\n"},
  };
  return cases;
}
