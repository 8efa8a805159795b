/*
 * Makes a uniquely named folder with mkdtemp and deletes it on destruction; path_ is set only on
 * success, so a failed Make leaves nothing to delete.
 */
#include "harness/temp_dir.h"

#include <errno.h>
#include <stdlib.h>

#include <filesystem>

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

Status TempDir::Make(const std::string& prefix) {
  std::string path = "/tmp/" + prefix + "-XXXXXX";
  if (::mkdtemp(path.data()) == nullptr) {
    return Status::Error(SyscallErrorText("mkdtemp", errno));
  }
  path_ = path;
  return Status();
}
