#ifndef CHAT_HARNESS_TEMP_DIR_H_
#define CHAT_HARNESS_TEMP_DIR_H_

#include <string>

#include "base/status.h"

/// A private folder under /tmp, removed with all it holds when the
/// object goes.
class TempDir {
 public:
  TempDir() = default;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  /// Makes the folder, its name starting with `prefix` ("chat-load").
  Status Make(const std::string& prefix);

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

#endif  // CHAT_HARNESS_TEMP_DIR_H_
