/*
 * Makes a uniquely named folder and deletes its whole tree in the destructor; path_ stays empty
 * when creation failed, and nothing is removed then.
 */
#include "testsupport/temp_dir.h"

#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>

#include <vector>

#include "gtest/gtest.h"

namespace {

int RemoveOne(const char* path, const struct stat*, int, FTW*) {
  return ::remove(path);
}

}  // namespace

TempDir::TempDir() {
  const char* base = ::getenv("TMPDIR");
  std::string pattern =
      std::string(base && *base ? base : "/tmp") + "/chat-test-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp " << pattern << " failed";
    return;
  }
  path_ = buffer.data();
}

TempDir::~TempDir() {
  // FTW_DEPTH visits contents before their folder, which remove() needs empty; FTW_PHYS does not
  // follow symbolic links.
  if (!path_.empty()) {
    ::nftw(path_.c_str(), RemoveOne, 16, FTW_DEPTH | FTW_PHYS);
  }
}
