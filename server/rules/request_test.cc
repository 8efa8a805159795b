// Request lines read into what they ask for.

#include "server/rules/request.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testsupport/escape.h"

namespace {

using namespace std::string_literals;

// Each row pairs a raw line with the whole Request it must give, so it also pins the fields that
// have to stay empty: "to|bob" keeps no name, though one was typed.
TEST(ParseRequest, Table) {
  struct Case {
    // A string with its own length, so a row can hold a NUL: "a\0\x1b\xffz"s is five bytes, where
    // the same literal without the s would end after the "a".
    std::string line;
    Request expected;
  };
  const std::vector<Case> cases = {
      {"", {Request::kNone, "", ""}},
      {"who", {Request::kWho, "", ""}},
      {"hello", {Request::kPublic, "", "hello"}},
      {"WHO", {Request::kPublic, "", "WHO"}},
      {"who ", {Request::kPublic, "", "who "}},
      {" who", {Request::kPublic, "", " who"}},
      {"whom", {Request::kPublic, "", "whom"}},
      {"who is there? to|x|y", {Request::kPublic, "", "who is there? to|x|y"}},
      {"rename", {Request::kPublic, "", "rename"}},
      {"Rename|x", {Request::kPublic, "", "Rename|x"}},
      {"to", {Request::kPublic, "", "to"}},
      {"rename|bob", {Request::kRename, "bob", ""}},
      {"rename|", {Request::kRename, "", ""}},
      {"rename|a|b", {Request::kRename, "a|b", ""}},
      {"rename||", {Request::kRename, "|", ""}},
      {"rename|a b", {Request::kRename, "a b", ""}},
      {"to|bob|hi", {Request::kPrivate, "bob", "hi"}},
      {"to|bob|a|b||c", {Request::kPrivate, "bob", "a|b||c"}},
      {"to|bob|", {Request::kPrivate, "bob", ""}},
      {"to||hi", {Request::kPrivate, "", "hi"}},
      {"to|||", {Request::kPrivate, "", "|"}},
      {"to|bob", {Request::kBadPrivate, "", ""}},
      {"to|", {Request::kBadPrivate, "", ""}},
      // Cleaned before it is read: no field can hold a control character,
      {"a\0\x1b\xffz"s, {Request::kPublic, "", "a\uFFFD\uFFFD\uFFFDz"}},
      {"to|b\x1b|\x7f"s, {Request::kPrivate, "b\uFFFD", "\uFFFD"}},
      // but for a new name, which the naming rules judge as it was sent.
      {"rename|\x01"s, {Request::kRename, "\x01", ""}},
      {"rename|bob\u200B\xff"s, {Request::kRename, "bob\u200B\xff", ""}},
      {"\x7fwho"s, {Request::kPublic, "", "\uFFFDwho"}},
      {"你好|世界", {Request::kPublic, "", "你好|世界"}},
  };
  for (const Case& c : cases) {
    // The same three checks serve every row, so the line number of a failure cannot tell which
    // input broke; the trace adds it.
    SCOPED_TRACE("line \"" + Escape(c.line) + "\"");
    Request r = ParseRequest(c.line);
    // Compared field by field, not with Request's operator==, so a failure shows which field
    // differs. EXPECT does not stop the test, and the later rows still run.
    EXPECT_EQ(r.kind, c.expected.kind);
    EXPECT_EQ(Escape(r.name), Escape(c.expected.name));
    EXPECT_EQ(Escape(r.text), Escape(c.expected.text));
  }
}

}  // namespace
