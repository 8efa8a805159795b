/*
 * Turns the bans and mutes into lines of tab-separated text and back, and keeps that text in a
 * file. Saving formats both lists, writes them beside the old file and renames the result into
 * place. Loading reads the whole file into memory before parsing it. The line parsers say what is
 * wrong, and ParseBanFile puts the path and line number in front. Parsed lists replace the
 * caller's once every line has been accepted.
 */
#include "server/control/ban_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "base/fd_io.h"
#include "base/unique_fd.h"

namespace {

// Written to each new file; ParseBanFile also takes the older one below.
constexpr std::string_view kHeader = "chat-server bans 2";
// Before mutes were kept: read still.
constexpr std::string_view kOldHeader = "chat-server bans 1";
// Tells a mute from a ban by its first field: this word is no address, so it cannot be a ban's
// mask.
constexpr std::string_view kMute = "mute";

// Gives one field more than there are tabs: an empty line is one empty field, and "a\t" is "a" and
// an empty one. The fields are views into the text of `line`, which must outlive them.
std::vector<std::string_view> SplitTabs(std::string_view line) {
  std::vector<std::string_view> fields;
  for (;;) {
    size_t tab = line.find('\t');
    fields.push_back(line.substr(0, tab));
    if (tab == std::string_view::npos) return fields;
    line.remove_prefix(tab + 1);
  }
}

bool ReadSeconds(std::string_view text, BanList::Time* at) {
  // Up to 18 digits fit an int64_t, so the sum below cannot overflow. A sign is refused as a
  // non-digit.
  if (text.empty() || text.size() > 18) return false;
  int64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  *at = BanList::Time(std::chrono::seconds(n));
  return true;
}

std::string Seconds(BanList::Time at) {
  return std::to_string(at.time_since_epoch().count());
}

// The file's faults, in one form.
Status FileError(const std::string& path, const char* doing, int errnum) {
  return Status::Error(std::string("cannot ") + doing + " " + path + ": " +
                       ErrnoText(errnum));
}

// The folder a path names a file in, for syncing the rename.
std::string FolderOf(const std::string& path) {
  // "/s/bans" gives "/s", "/bans" gives "/", and "bans" gives ".".
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Tries again when a signal interrupts the call; on another failure returns a negative number with
// errno set for the caller.
int OpenRetrying(const char* path, int flags, mode_t mode = 0) {
  for (;;) {
    int fd = ::open(path, flags | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

int SyncRetrying(int fd) {
  for (;;) {
    if (::fsync(fd) == 0) return 0;
    if (errno != EINTR) return -1;
  }
}

}  // namespace

std::string BanFilePath(const std::string& state_dir) {
  return state_dir + "/bans";
}

std::string BanLine(const BanList::Ban& ban) {
  // The reason is escaped, so a tab or line feed in it cannot add a field or a line.
  return ban.mask.Text() + '\t' + Seconds(ban.since) + '\t' +
         (ban.until ? Seconds(*ban.until) : "-") + '\t' +
         EscapeField(ban.reason);
}

Status ParseBanLine(std::string_view line, BanList::Ban* ban) {
  std::vector<std::string_view> fields = SplitTabs(line);
  // An empty reason still counts: a line ending in a tab has its fourth field.
  if (fields.size() != 4) {
    return Status::Error("4 fields expected, " + std::to_string(fields.size()) +
                         " found");
  }
  std::string error;
  auto mask = AddressMask::Parse(fields[0], &error);
  if (!mask) return Status::Error("bad address: " + error);
  // Filled in a local, so `*ban` stays as it was on a fault.
  BanList::Ban read{*mask, {}, std::nullopt, {}};
  if (!ReadSeconds(fields[1], &read.since)) {
    return Status::Error("bad time \"" + std::string(fields[1]) + "\"");
  }
  if (fields[2] != "-") {
    BanList::Time until;
    if (!ReadSeconds(fields[2], &until)) {
      return Status::Error("bad time \"" + std::string(fields[2]) + "\"");
    }
    read.until = until;
  }
  if (!UnescapeField(fields[3], &read.reason)) {
    return Status::Error("bad escape in the reason");
  }
  *ban = std::move(read);
  return Status();
}

std::string FormatBanFile(const BanList& list, const MuteList& mutes) {
  std::string out(kHeader);
  out += '\n';
  for (const BanList::Ban& ban : list.bans()) out += BanLine(ban) + '\n';
  for (const auto& [key, until] : mutes.List()) {
    out += std::string(kMute) + '\t' + EscapeField(key) + '\t' +
           Seconds(until) + '\n';
  }
  return out;
}

namespace {

// The caller has checked the first field already. `key` and `until` may be changed even on a
// fault, so they should be the caller's scratch variables.
Status ParseMuteLine(std::string_view line, std::string* key,
                     MuteList::Time* until) {
  std::vector<std::string_view> fields = SplitTabs(line);
  if (fields.size() != 3) {
    return Status::Error("3 fields expected in a mute, " +
                         std::to_string(fields.size()) + " found");
  }
  if (!UnescapeField(fields[1], key) || key->empty()) {
    return Status::Error("bad name in a mute");
  }
  if (!ReadSeconds(fields[2], until)) {
    return Status::Error("bad time \"" + std::string(fields[2]) + "\"");
  }
  return Status();
}

}  // namespace

Status ParseBanFile(std::string_view text, const std::string& path,
                    BanList* list, MuteList* mutes) {
  // Both lists are built aside and moved out at the end, so a fault on a late line leaves the
  // caller's lists untouched.
  BanList read;
  MuteList muted;
  size_t number = 0;
  while (!text.empty()) {
    ++number;
    std::string at = path + ":" + std::to_string(number) + ": ";
    size_t nl = text.find('\n');
    // A cut line could still look valid: a time of 1798902974 cut to 1798 is a number too. So the
    // final line feed is required.
    if (nl == std::string_view::npos) {
      return Status::Error(at + "the line is cut short (no line feed)");
    }
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl + 1);
    if (number == 1) {
      if (line != kHeader && line != kOldHeader) {
        return Status::Error(at + "not a ban list (the first line is not \"" +
                             std::string(kHeader) + "\")");
      }
      continue;
    }
    // The tab is part of the comparison, so a longer word that starts with "mute" is read as a ban
    // and refused there.
    if (line.substr(0, kMute.size() + 1) == std::string(kMute) + '\t') {
      std::string key;
      MuteList::Time until;
      if (Status s = ParseMuteLine(line, &key, &until); !s.ok()) {
        return Status::Error(at + s.message());
      }
      muted.Mute(std::move(key), until);
      continue;
    }
    BanList::Ban ban{};
    if (Status s = ParseBanLine(line, &ban); !s.ok()) {
      return Status::Error(at + s.message());
    }
    read.Restore(std::move(ban));
  }
  // Empty text never enters the loop, so its fault is reported here.
  if (number == 0) {
    return Status::Error(path + ":1: not a ban list (the file is empty)");
  }
  *list = std::move(read);
  *mutes = std::move(muted);
  return Status();
}

Status LoadBanFile(const std::string& path, BanList* list, MuteList* mutes) {
  UniqueFd fd(OpenRetrying(path.c_str(), O_RDONLY));
  if (!fd.valid()) {
    // No file yet is a normal start, so the lists are emptied rather than left as the caller had
    // them.
    if (errno == ENOENT) {
      *list = BanList();
      *mutes = MuteList();
      return Status();
    }
    return FileError(path, "read", errno);
  }
  std::string text;
  char buffer[8192];
  for (;;) {
    ssize_t n = ReadSome(fd.get(), buffer, sizeof buffer);
    if (n < 0) return FileError(path, "read", errno);
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  return ParseBanFile(text, path, list, mutes);
}

Status SaveBanFile(const std::string& path, const BanList& list,
                   const MuteList& mutes) {
  // One writer at a time (the server's loop), so a fixed name is enough;
  // O_TRUNC deals with one left by a crash.
  std::string temporary = path + ".new";
  {
    UniqueFd fd(
        OpenRetrying(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
    if (!fd.valid()) return FileError(temporary, "write", errno);
    // The data must reach the disk before the rename; otherwise a crash could leave the new name
    // on a file with missing contents. The sync is skipped when the write fails.
    if (!WriteAll(fd.get(), FormatBanFile(list, mutes)) ||
        SyncRetrying(fd.get()) != 0) {
      // Kept because unlink may change errno.
      int saved = errno;
      ::unlink(temporary.c_str());
      return FileError(temporary, "write", saved);
    }
  }
  // Replaces the old file in one step. The temporary file is in the same folder, as a rename
  // cannot cross file systems.
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    int saved = errno;
    ::unlink(temporary.c_str());
    return FileError(path, "replace", saved);
  }
  // The rename itself lasts only once the folder is synced.
  std::string folder = FolderOf(path);
  UniqueFd dir(OpenRetrying(folder.c_str(), O_RDONLY | O_DIRECTORY));
  // On a failure here the new file is already in place under `path`; the error says that the
  // change may not outlast a crash.
  if (!dir.valid() || SyncRetrying(dir.get()) != 0) {
    return FileError(folder, "sync", errno);
  }
  return Status();
}
