#include "base/quote.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

// Every byte outside printable ASCII as \xNN, so that a failing row shows
// exactly which bytes went in and came out.
std::string Bytes(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (char ch : text) {
    auto b = static_cast<unsigned char>(ch);
    if (b >= 0x20 && b < 0x7F && b != '\\') {
      out.push_back(ch);
    } else {
      out += {'\\', 'x', kHex[b >> 4], kHex[b & 0xF]};
    }
  }
  return out;
}

struct Row {
  std::string_view text;
  std::string_view quoted;
};

void ExpectRows(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    std::string got = Quote(row.text);
    EXPECT_EQ(got, row.quoted)
        << "input: " << Bytes(row.text) << "\n  got: " << Bytes(got)
        << "\n want: " << Bytes(row.quoted);
  }
}

TEST(Quote, PlainText) {
  ExpectRows({
      {"127.0.0.1", R"("127.0.0.1")"},
      {"", R"("")"},
      {"a b~", R"("a b~")"},
      {R"(say "hi" \o/)", R"("say \"hi\" \\o/")"},
  });
}

TEST(Quote, Controls) {
  ExpectRows({
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string_view("\0", 1), R"("\x00")"},
      {"\x01", R"("\x01")"},
      {"\x1b[0m", R"("\x1b[0m")"},
      {"\x1f", R"("\x1f")"},
      {"\x7f", R"("\x7f")"},
      {"\xc2\x85", R"("\u0085")"},  // NEL, a C1 control
      {"\xc2\x9f", R"("\u009f")"},
  });
}

TEST(Quote, InvalidUtf8) {
  ExpectRows({
      {"\xff", R"("\xff")"},
      {"\x80", R"("\x80")"},
      {"\xc0\xaf", R"("\xc0\xaf")"},          // overlong "/"
      {"\xe0\x80\xaf", R"("\xe0\x80\xaf")"},  // overlong, three bytes
      {"\xf0\x8f\xbf\xbf", R"("\xf0\x8f\xbf\xbf")"},
      {"\xe4\xbd", R"("\xe4\xbd")"},  // "你" cut short
      {"\xe4\xbdx", R"("\xe4\xbdx")"},
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},          // a surrogate, U+D800
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},  // past U+10FFFF
      {"\xf5\x80\x80\x80", R"("\xf5\x80\x80\x80")"},
      // Only the bad byte is escaped; what follows is decoded afresh.
      {"\xe4\xe7\xab\xaf", "\"\\xe4\xe7\xab\xaf\""},
      {"a\xff\"", R"("a\xff\"")"},
  });
}

TEST(Quote, PrintableCharactersStayAsTheyAre) {
  ExpectRows({
      {"端口", "\"端口\""},
      {"é", "\"é\""},
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},  // U+1F600, an emoji
      {"\xe2\x82\xac", "\"\xe2\x82\xac\""},          // U+20AC, the euro sign
      {"\xcc\x81", "\"\xcc\x81\""},                  // U+0301, a mark
      {"\xed\x9f\xbb", "\"\xed\x9f\xbb\""},          // U+D7FB, last below D800
      {"\xf0\xa0\x80\x80", "\"\xf0\xa0\x80\x80\""},  // U+20000, CJK ext. B
      {"\xf4\x8f\xbf\xbd", R"("\U0010fffd")"},       // plane 16 private use
  });
}

TEST(Quote, OtherCharactersAreEscaped) {
  ExpectRows({
      {"\xc2\xa0", R"("\u00a0")"},              // no-break space
      {"\xe3\x80\x80", R"("\u3000")"},          // ideographic space
      {"\xe2\x80\xa8", R"("\u2028")"},          // line separator
      {"\xe2\x80\x8b", R"("\u200b")"},          // zero width space
      {"\xc2\xad", R"("\u00ad")"},              // soft hyphen
      {"\xef\xbb\xbf", R"("\ufeff")"},          // byte order mark
      {"\xee\x80\x80", R"("\ue000")"},          // private use
      {"\xf3\xb0\x80\x80", R"("\U000f0000")"},  // plane 15 private use
      {"\xcd\xb8", R"("\u0378")"},              // unassigned
      {"\xef\xbf\xbf", R"("\uffff")"},          // a noncharacter
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},  // language tag, a format
      {"a\xc2\xa0"
       "b",
       R"("a\u00a0b")"},
  });
}

}  // namespace
