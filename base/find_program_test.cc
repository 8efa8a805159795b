// Looking a program up on PATH, with folders made for the test.

#include "base/find_program.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace {

// PATH set for the test's scope, restored after it.
class ScopedPath {
 public:
  explicit ScopedPath(const std::string& value) {
    const char* old = ::getenv("PATH");
    // Kept apart from the text, so that an unset PATH is unset again and not left as an empty one.
    had_ = old != nullptr;
    // Copied before setenv, which may invalidate the pointer that getenv returned.
    if (had_) old_ = old;
    ::setenv("PATH", value.c_str(), 1);
  }
  ~ScopedPath() {
    if (had_) {
      ::setenv("PATH", old_.c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
  }

 private:
  bool had_ = false;
  std::string old_;
};

TEST(FindProgram, FirstExecutableOnPathWins) {
  char root[] = "/tmp/chat-find-XXXXXX";
  ASSERT_NE(::mkdtemp(root), nullptr);
  std::string a = std::string(root) + "/a", b = std::string(root) + "/b";
  ASSERT_EQ(::mkdir(a.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(b.c_str(), 0700), 0);
  auto make = [](const std::string& path, mode_t mode) {
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    // Sets the exact mode: fopen creates files without execute permission and subject to the
    // umask.
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
  };
  make(a + "/tool", 0600);  // not executable: skipped
  make(b + "/tool", 0700);
  make(a + "/both", 0700);
  make(b + "/both", 0700);
  struct Case {
    std::string path, name, expected;
  };
  // The same two folders in both orders show that position decides, not name. "::" + b holds two
  // empty entries, so the current folder is tried twice before b.
  const std::vector<Case> cases = {
      {a + ":" + b, "tool", b + "/tool"}, {a + ":" + b, "both", a + "/both"},
      {b + ":" + a, "both", b + "/both"}, {a, "tool", ""},
      {a + ":" + b, "missing", ""},       {"::" + b, "tool", b + "/tool"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("PATH=" + c.path + " " + c.name);
    // Lives for one pass of the loop, so PATH is restored before the next case sets its own.
    ScopedPath path(c.path);
    EXPECT_EQ(FindProgram(c.name), c.expected);
  }
  // The files go first, because rmdir removes only empty folders.
  for (const char* f : {"/a/tool", "/b/tool", "/a/both", "/b/both"}) {
    ::unlink((std::string(root) + f).c_str());
  }
  ::rmdir(a.c_str());
  ::rmdir(b.c_str());
  ::rmdir(root);
}

}  // namespace
