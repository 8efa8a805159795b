#ifndef CHAT_TESTSUPPORT_TEMP_DIR_H_
#define CHAT_TESTSUPPORT_TEMP_DIR_H_

#include <string>

/// A fresh folder under $TMPDIR (or /tmp), removed with all it holds when
/// the object goes. A test fails at once if it cannot be made.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

#endif  // CHAT_TESTSUPPORT_TEMP_DIR_H_
