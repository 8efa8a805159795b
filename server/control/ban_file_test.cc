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
// A fixed time, so that the expected text can be written out in full.
const BanList::Time kStart{seconds(1798899374)};

// Dereferences without a check, so it is just for text known to parse.
AddressMask Mask(const std::string& text) {
  std::string error;
  return *AddressMask::Parse(text, &error);
}

// One ban has an end and a reason that needs escaping; the other has neither, which covers "-" and
// the empty last field.
BanList Sample() {
  BanList list;
  list.Add(Mask("192.0.2.0/24"), kStart, seconds(3600), "spam\tand\\more");
  list.Add(Mask("2001:db8::/32"), kStart, std::nullopt, "");
  return list;
}

MuteList SampleMutes() {
  MuteList mutes;
  mutes.Mute("bob", kStart + seconds(60));
  mutes.Mute("a\tb", kStart + seconds(120));  // a key escaped as a reason
  return mutes;
}

// The times are kStart plus 3600, 120 and 60 seconds. "a\tb" comes before "bob" although it was
// muted later. A doubled backslash here is a single one in the file.
const char kSampleText[] =
    "chat-server bans 2\n"
    "192.0.2.0/24\t1798899374\t1798902974\tspam\\tand\\\\more\n"
    "2001:db8::/32\t1798899374\t-\t\n"
    "mute\ta\\tb\t1798899494\n"
    "mute\tbob\t1798899434\n";

// A failed ASSERT leaves this helper alone; the calling test goes on.
void WriteFile(const std::string& path, const std::string& text) {
  UniqueFd fd(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  ASSERT_TRUE(fd.valid()) << path;
  ASSERT_TRUE(WriteAll(fd.get(), text));
}

// Checks the exact text, then that it reads back to the same lists, and last that the older header
// is still accepted.
TEST(BanFile, FormatAndReadBack) {
  BanList list = Sample();
  EXPECT_EQ(FormatBanFile(list, SampleMutes()), kSampleText);
  BanList read;
  MuteList mutes;
  Status s = ParseBanFile(kSampleText, "bans", &read, &mutes);
  ASSERT_TRUE(s.ok()) << s.message();
  EXPECT_EQ(read.bans(), list.bans());
  EXPECT_EQ(mutes.List(), SampleMutes().List());
  // A file from before mutes were kept is read as it was.
  s = ParseBanFile(
      "chat-server bans "
      "1\n192.0.2.0/24\t1798899374\t1798902974\tspam\\tand\\\\more\n"
      "2001:db8::/32\t1798899374\t-\t\n",
      "bans", &read, &mutes);
  ASSERT_TRUE(s.ok()) << s.message();
  EXPECT_EQ(read.bans(), list.bans());
  // `mutes` still held two names from the first parse, so zero shows that the older file replaced
  // them with none.
  EXPECT_EQ(mutes.size(), 0u);
}

TEST(BanFile, CorruptFilesNameTheLine) {
  struct Case {
    std::string text;
    std::string error;
  };
  const std::string head = "chat-server bans 2\n";
  const std::vector<Case> cases = {
      {"", "/s/bans:1: not a ban list (the file is empty)"},
      {"chat-server bans 3\n",
       "/s/bans:1: not a ban list (the first line is not \"chat-server bans "
       "2\")"},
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
      {head + "mute\tbob\n", "/s/bans:2: 3 fields expected in a mute, 2 found"},
      {head + "mute\t\t5\n", "/s/bans:2: bad name in a mute"},
      {head + "mute\tb\\ob\t5\n", "/s/bans:2: bad name in a mute"},
      {head + "mute\tbob\tsoon\n", "/s/bans:2: bad time \"soon\""},
  };
  for (const Case& c : cases) {
    // The lists start filled, so a parser that cleared or partly filled them before the fault
    // would be noticed below.
    BanList list = Sample();
    MuteList mutes = SampleMutes();
    Status s = ParseBanFile(c.text, "/s/bans", &list, &mutes);
    EXPECT_EQ(s.ok() ? "ok" : s.message(), c.error) << c.text;
    EXPECT_EQ(list.bans(), Sample().bans()) << "changed on a fault: " << c.text;
    EXPECT_EQ(mutes.List(), SampleMutes().List()) << c.text;
  }
}

TEST(BanFile, MissingFileIsAnEmptyList) {
  TempDir dir;
  ASSERT_TRUE(dir.Make("chat-bans").ok());
  // Filled first, so that the checks below show the load emptied them.
  BanList list = Sample();
  MuteList mutes = SampleMutes();
  Status s = LoadBanFile(BanFilePath(dir.path()), &list, &mutes);
  ASSERT_TRUE(s.ok()) << s.message();
  EXPECT_TRUE(list.bans().empty());
  EXPECT_EQ(mutes.size(), 0u);
}

TEST(BanFile, SavedListIsReadAtStart) {
  TempDir dir;
  ASSERT_TRUE(dir.Make("chat-bans").ok());
  std::string path = BanFilePath(dir.path());
  // These contents would not parse, so the load further down can succeed only if the save replaced
  // them.
  WriteFile(path, "old contents\n");
  Status s = SaveBanFile(path, Sample(), SampleMutes());
  ASSERT_TRUE(s.ok()) << s.message();
  EXPECT_NE(::access((path + ".new").c_str(), F_OK), 0)
      << "temporary file left behind";
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mode comes from the temporary file, which the rename put in place of the old one.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  BanList read;
  MuteList mutes;
  s = LoadBanFile(path, &read, &mutes);
  ASSERT_TRUE(s.ok()) << s.message();
  EXPECT_EQ(read.bans(), Sample().bans());
  EXPECT_EQ(mutes.List(), SampleMutes().List());
}

TEST(BanFile, CorruptFileRefused) {
  TempDir dir;
  ASSERT_TRUE(dir.Make("chat-bans").ok());
  std::string path = BanFilePath(dir.path());
  // The header is good and the fault is in the second line, which shows that LoadBanFile passes
  // the parser's message on unchanged.
  WriteFile(path, "chat-server bans 1\n192.0.2.7\tnow\t-\tx\n");
  BanList list;
  MuteList mutes;
  Status s = LoadBanFile(path, &list, &mutes);
  EXPECT_EQ(s.ok() ? "ok" : s.message(), path + ":2: bad time \"now\"");
}

// Covers one failed save and one failed load; both messages must name the path that failed.
TEST(BanFile, UnwritableFolderNamed) {
  TempDir dir;
  ASSERT_TRUE(dir.Make("chat-bans").ok());
  // The folder "gone" is not made, so opening the temporary file fails, and the error names that
  // file rather than `path`. Loading would take the same system error as empty lists.
  std::string path = dir.path() + "/gone/bans";
  Status s = SaveBanFile(path, Sample(), MuteList());
  EXPECT_EQ(s.ok() ? "ok" : s.message(),
            "cannot write " + path + ".new: no such file or directory");
  BanList list;
  MuteList mutes;
  std::string folder = dir.path() + "/folder";
  // A folder can be opened for reading, but reading from it fails, so this reaches the error after
  // the open.
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  s = LoadBanFile(folder, &list, &mutes);
  EXPECT_EQ(s.ok() ? "ok" : s.message(),
            "cannot read " + folder + ": is a directory");
}

}  // namespace
