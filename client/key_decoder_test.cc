#include "client/key_decoder.h"

#include <string>
#include <vector>

#include "base/utf8.h"
#include "gtest/gtest.h"
#include "testsupport/escape.h"

namespace {

// Keys as text, for tables and failure messages: characters as
// themselves, the others by name in brackets.
std::string Describe(const std::vector<Key>& keys) {
  static const char* const kNames[] = {
      "",     "Enter", "BS",  "Del", "^D", "Left", "Right", "Up",
      "Down", "Home",  "End", "^U",  "^K", "^W",   "^L",
  };
  std::string text;
  for (const Key& key : keys) {
    if (key.code == Key::kChar) {
      utf8::Append(&text, key.c);
    } else {
      text.append("[").append(kNames[key.code]).append("]");
    }
  }
  return text;
}

std::string Decode(std::string_view bytes) {
  KeyDecoder decoder;
  std::vector<Key> keys;
  decoder.Feed(bytes, &keys);
  return Describe(keys);
}

struct Case {
  std::string bytes;
  std::string keys;
};

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"hello", "hello"},
      {"你好😀é", "你好😀é"},
      {"e\xcc\x81", "e\xcc\x81"},  // a combining mark is a character too
      {"\n\r\x7f\x08", "[Enter][Enter][BS][BS]"},
      {"a\r\nb", "a[Enter]b"},  // CR LF is one Enter
      {"\x04\x01\x05\x15\x0b\x17\x0c", "[^D][Home][End][^U][^K][^W][^L]"},
      {"\x02\x06\x10\x0e", "[Left][Right][Up][Down]"},
      {"\x1b[A\x1b[B\x1b[C\x1b[D", "[Up][Down][Right][Left]"},
      {"\x1bOA\x1bOD", "[Up][Left]"},
      {"\x1b[3~", "[Del]"},
      // Home and End in every form terminals use.
      {"\x1b[H\x1b[1~\x1b[7~\x1bOH", "[Home][Home][Home][Home]"},
      {"\x1b[F\x1b[4~\x1b[8~\x1bOF", "[End][End][End][End]"},
      {"\x1b[1A", "[Up]"},
      {"a\tb", "a b"},  // a tab is a blank
      // Unknown keys and sequences are swallowed whole.
      {"\x1b[1;5C\x1b[15~\x1b[2~x", "x"},
      {"\x1bOPy", "y"},                // F1
      {"\x1b[?1;2c\x1b[<0;3;4M", ""},  // replies and mouse reports
      // An old-style (X10) mouse report: three raw bytes after ESC [ M,
      // whatever they are.
      {"\x1b[M !!x\x1b[M\x7f\xff\x1b\x1b[M\r\n\x03y", "xy"},
      {"\x1b[" + std::string(40, '1') + "~z", "z"},
      {"\x1b"
       "b\x1b"
       "f",
       ""},                          // Alt with a key
      {"\x1b\x1b[D", "[Left]"},      // Esc, then a sequence
      {"\x1b\xc3\xa9", "é"},         // Alt with a letter: the letter
      {"\x03\x1a\x1c\x1f\x07", ""},  // controls with no use here
      {std::string("a\0b", 3), "ab"},
      // C1 controls are no text; broken UTF-8 is one U+FFFD a piece.
      {"\xc2\x9b", ""},
      {"\xff"
       "a\xe4\xbd"
       "b",
       "\xef\xbf\xbd"
       "a\xef\xbf\xbd"
       "b"},
      {"\xe4\xbd\x1b[D", "\xef\xbf\xbd[Left]"},
      {"\x1b[1\x7f", "[BS]"},  // a sequence broken off by a key
      // Bracketed paste: lines commit as if typed; editing keys and
      // sequences inside are dropped; the markers are no keys.
      {"\x1b[200~one\ntwo\r\nthree\x1b[201~", "one[Enter]two[Enter]three"},
      {"\x1b[200~a\x7f\x15\x1b[D\tb\x1b[201~\x7f", "a b[BS]"},
  };
  return cases;
}

TEST(KeyDecoder, TurnsBytesIntoKeys) {
  for (const Case& c : Cases()) {
    EXPECT_EQ(Decode(c.bytes), c.keys) << "bytes " << Escape(c.bytes);
  }
}

TEST(KeyDecoder, SplitAnywhereGivesTheSameKeys) {
  for (const Case& c : Cases()) {
    for (size_t cut = 0; cut <= c.bytes.size(); ++cut) {
      KeyDecoder decoder;
      std::vector<Key> keys;
      decoder.Feed(std::string_view(c.bytes).substr(0, cut), &keys);
      decoder.Feed(std::string_view(c.bytes).substr(cut), &keys);
      EXPECT_EQ(Describe(keys), c.keys)
          << "bytes " << Escape(c.bytes) << " cut at " << cut;
    }
    KeyDecoder bytewise;
    std::vector<Key> keys;
    for (char b : c.bytes) bytewise.Feed({&b, 1}, &keys);
    EXPECT_EQ(Describe(keys), c.keys) << "bytes " << Escape(c.bytes);
  }
}

TEST(KeyDecoder, ALoneEscIsResolvedByTheTimeout) {
  KeyDecoder decoder;
  std::vector<Key> keys;
  EXPECT_EQ(decoder.TimeoutMs(), -1);
  decoder.Feed("\x1b", &keys);
  EXPECT_EQ(decoder.TimeoutMs(), KeyDecoder::kEscapeWaitMs);
  decoder.Timeout();
  EXPECT_EQ(decoder.TimeoutMs(), -1);
  // Typed after the Esc, not as part of it: the letter counts.
  decoder.Feed("b", &keys);
  // A sequence cut off for good is dropped the same way.
  decoder.Feed("\x1b[1", &keys);
  EXPECT_EQ(decoder.TimeoutMs(), KeyDecoder::kEscapeWaitMs);
  decoder.Timeout();
  decoder.Feed("~c", &keys);
  EXPECT_EQ(Describe(keys), "b~c");
}

TEST(KeyDecoder, APasteWithoutItsEndMarkerEndsAfterAWait) {
  KeyDecoder decoder;
  std::vector<Key> keys;
  decoder.Feed("\x1b[200~x\x01", &keys);
  EXPECT_TRUE(decoder.InPaste());
  EXPECT_EQ(decoder.TimeoutMs(), KeyDecoder::kPasteWaitMs);
  decoder.Timeout();
  EXPECT_FALSE(decoder.InPaste());
  EXPECT_EQ(decoder.TimeoutMs(), -1);
  decoder.Feed("\x01", &keys);  // the keyboard works again
  EXPECT_EQ(Describe(keys), "x[Home]");
}

}  // namespace
