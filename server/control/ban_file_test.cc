// The ban list's file: its text, its faults, and the file itself in a
// folder of the test's own.

#include "server/control/ban_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/fd_io.h"
#include "base/unique_fd.h"
#include "gtest/gtest.h"
#include "harness/temp_dir.h"

namespace {

using std::chrono::seconds;
const BanList::Time kStart{seconds(1798899374)};

AddressMask Mask(const std::string& text) {
  std::string error;
  return *AddressMask::Parse(text, &error);
}

BanList Sample() {
  BanList list;
  list.Add(Mask("192.0.2.0/24"), kStart, seconds(3600), "spam\tand\\more");
  list.Add(Mask("2001:db8::/32"), kStart, std::nullopt, "");
  return list;
}

const char kSampleText[] =
    "chat-server bans 1\n"
    "192.0.2.0/24\t1798899374\t1798902974\tspam\\tand\\\\more\n"
    "2001:db8::/32\t1798899374\t-\t\n";

void WriteFile(const std::string& path, const std::string& text) {
  UniqueFd fd(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  ASSERT_TRUE(fd.valid()) << path;
  ASSERT_TRUE(WriteAll(fd.get(), text));
}

TEST(BanFile, FormatAndReadBack) {
  BanList list = Sample();
  EXPECT_EQ(FormatBanFile(list), kSampleText);
  BanList read;
  Status s = ParseBanFile(kSampleText, "bans", &read);
  ASSERT_TRUE(s.ok()) << s.message();
  EXPECT_EQ(read.bans(), list.bans());
}

TEST(BanFile, CorruptFilesNameTheLine) {
  struct Case {
    std::string text;
    std::string error;
  };
  const std::string head = "chat-server bans 1\n";
  const std::vector<Case> cases = {
      {"", "/s/bans:1: not a ban list (the file is empty)"},
      {"chat-server bans 2\n",
       "/s/bans:1: not a ban list (the first line is not \"chat-server bans "
       "1\")"},
      {"chat-server bans 1", "/s/bans:1: the line is cut short (no line feed)"},
      {head + "192.0.2.7\t1\t-\tx\n192.0.2.8\t1\t-",
       "/s/bans:3: the line is cut short (no line feed)"},
      {head + "192.0.2.7\t1\t-\n", "/s/bans:2: 4 fields expected, 3 found"},
      {head + "\n", "/s/bans:2: 4 fields expected, 1 found"},
      {head + "192.0.2.7\t1\t-\tx\ty\n",
       "/s/bans:2: 4 fields expected, 5 found"},
      {head + "192.0.2.300\t1\t-\tx\n",
       "/s/bans:2: bad address: not an IPv4 or IPv6 address: 192.0.2.300"},
      {head + "192.0.2.7\tyesterday\t-\tx\n",
       "/s/bans:2: bad time \"yesterday\""},
      {head + "192.0.2.7\t1\t-1\tx\n", "/s/bans:2: bad time \"-1\""},
      {head + "192.0.2.7\t1\t-\tx\\q\n", "/s/bans:2: bad escape in the reason"},
  };
  for (const Case& c : cases) {
    BanList list = Sample();
    Status s = ParseBanFile(c.text, "/s/bans", &list);
    EXPECT_EQ(s.ok() ? "ok" : s.message(), c.error) << c.text;
    EXPECT_EQ(list.bans(), Sample().bans()) << "changed on a fault: " << c.text;
  }
}

TEST(BanFile, MissingFileIsAnEmptyList) {
  TempDir dir;
  ASSERT_TRUE(dir.Make("chat-bans").ok());
  BanList list = Sample();
  Status s = LoadBanFile(BanFilePath(dir.path()), &list);
  ASSERT_TRUE(s.ok()) << s.message();
  EXPECT_TRUE(list.bans().empty());
}

TEST(BanFile, SavedListIsReadAtStart) {
  TempDir dir;
  ASSERT_TRUE(dir.Make("chat-bans").ok());
  std::string path = BanFilePath(dir.path());
  WriteFile(path, "old contents\n");
  Status s = SaveBanFile(path, Sample());
  ASSERT_TRUE(s.ok()) << s.message();
  EXPECT_NE(::access((path + ".new").c_str(), F_OK), 0)
      << "temporary file left behind";
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  BanList read;
  s = LoadBanFile(path, &read);
  ASSERT_TRUE(s.ok()) << s.message();
  EXPECT_EQ(read.bans(), Sample().bans());
}

TEST(BanFile, CorruptFileRefused) {
  TempDir dir;
  ASSERT_TRUE(dir.Make("chat-bans").ok());
  std::string path = BanFilePath(dir.path());
  WriteFile(path, "chat-server bans 1\n192.0.2.7\tnow\t-\tx\n");
  BanList list;
  Status s = LoadBanFile(path, &list);
  EXPECT_EQ(s.ok() ? "ok" : s.message(), path + ":2: bad time \"now\"");
}

TEST(BanFile, UnwritableFolderNamed) {
  TempDir dir;
  ASSERT_TRUE(dir.Make("chat-bans").ok());
  std::string path = dir.path() + "/gone/bans";
  Status s = SaveBanFile(path, Sample());
  EXPECT_EQ(s.ok() ? "ok" : s.message(),
            "cannot write " + path + ".new: no such file or directory");
  BanList list;
  std::string folder = dir.path() + "/folder";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  s = LoadBanFile(folder, &list);
  EXPECT_EQ(s.ok() ? "ok" : s.message(),
            "cannot read " + folder + ": is a directory");
}

}  // namespace
