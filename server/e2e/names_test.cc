// The names a real server takes and refuses, answered one line each.

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testsupport/escape.h"
#include "testsupport/name_refusals.h"
#include "testsupport/server_process.h"
#include "testsupport/test_peer.h"

namespace {

// The names a real server takes and refuses, with bob online: each
// answer is one line, and the others hear of accepted names only.
TEST(Names, OnTheServer) {
  ServerProcess server;
  ASSERT_TRUE(server.started());
  TestPeer bob(server.port()), other(server.port());
  ASSERT_TRUE(bob.Send("rename|bob\n"));
  ASSERT_TRUE(bob.WaitFor("you are now bob\n"));
  ASSERT_TRUE(other.WaitFor(" is now bob\n"));
  // The next newcomer's name, as it will be given: the port after ours
  // is the likeliest.
  std::string future = "127.0.0.1:" + std::to_string(server.port() + 1);

  struct Case {
    std::string name;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"Bob", "name Bob is taken"},
      {"BOB", "name BOB is taken"},
      {"ｂｏｂ", "name ｂｏｂ is taken"},
      {"bob\u200B", kInvisible + "U+200B"},
      {"bob\u2003x", kBlanks + "bob\u2003x"},
      {"\u200B\u200C\u200D", kInvisible + "U+200B"},
      {"\u2060\uFEFF", kInvisible + "U+2060"},
      {"\u202Eboj", kInvisible + "U+202E"},
      {std::string(65000, 'x'), kTooLong},
      {future, kColon + future},
      {"bob\x1b[31m", kInvisible + "U+001B"},
      {"\xFF\xFE", "name must be valid UTF-8"},
      {"", "name must not be empty"},
      {"alice", "you are now alice"},
      {"Alice", "you are now Alice"},  // one's own name in another case
      {"Ａｌｉｃｅ", "you are now Ａｌｉｃｅ"},
      {"张三", "you are now 张三"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("name \"" + Escape(c.name.substr(0, 40)) + "\"");
    size_t from = other.received().size();
    ASSERT_TRUE(other.Send("rename|" + c.name + "\n"));
    ASSERT_TRUE(other.WaitFor("\n", from));
    EXPECT_EQ(Escape(other.received().substr(from)), Escape(c.answer + "\n"));
  }
  // Bob heard of the accepted names alone, and still has his.
  ASSERT_TRUE(bob.Send("who\n"));
  ASSERT_TRUE(bob.WaitFor("online users:\nbob\n张三\n"));
  EXPECT_TRUE(bob.received().ends_with(
      " is now alice\nalice is now Alice\nAlice is now Ａｌｉｃｅ\n"
      "Ａｌｉｃｅ is now 张三\nonline users:\nbob\n张三\n"))
      << Escape(bob.received());
  // Private lines find a name whatever its case.
  ASSERT_TRUE(other.Send("to|BOB|psst\n"));
  EXPECT_TRUE(bob.WaitFor("张三 (private): psst\n"));
}

// With alice online, her look-alikes are taken and names that show as
// nothing or as a private line are refused; nobody takes a newcomer's
// address name with another colon.
TEST(Names, LookAlikesOnTheServer) {
  ServerProcess server;
  ASSERT_TRUE(server.started());
  TestPeer alice(server.port()), other(server.port());
  ASSERT_TRUE(alice.Send("rename|alice\n"));
  ASSERT_TRUE(alice.WaitFor("you are now alice\n"));
  ASSERT_TRUE(other.WaitFor(" is now alice\n"));
  std::string future = "127.0.0.1\uFF1A" + std::to_string(server.port() + 1);

  struct Case {
    std::string name;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"\u0430lice", "name \u0430lice is taken"},  // Cyrillic а
      {"aIice", "name aIice is taken"},
      {"alice\u0331", "name alice\u0331 is taken"},
      {"ALICE", "name ALICE is taken"},
      {"alice\u2800(private)", kShowsBlank + "U+2800"},
      {"alice(private)", kPrivate + "alice(private)"},
      {"\u3164", kShowsBlank + "U+3164"},
      {"\u0301\u0301\u0301", kLeadingMark + "U+0301"},
      {future, kColon + future},
      {"127.0.0.7\u223645555", kColon + "127.0.0.7\u223645555"},
      {"alise", "you are now alise"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("name \"" + Escape(c.name) + "\"");
    size_t from = other.received().size();
    ASSERT_TRUE(other.Send("rename|" + c.name + "\n"));
    ASSERT_TRUE(other.WaitFor("\n", from));
    EXPECT_EQ(Escape(other.received().substr(from)), Escape(c.answer + "\n"));
  }
  ASSERT_TRUE(alice.Send("who\n"));
  EXPECT_TRUE(alice.WaitFor("online users:\nalice\nalise\n"))
      << Escape(alice.received());
}

}  // namespace
