/*
 * Reads figures about processes and TCP sockets from Linux's /proc. The Parse functions work on
 * text alone; most functions that take a pid build a path, load the file with ReadProcFile and
 * hand the text to one of them. SocketInodes and DescriptorLimitLeaving list the process's
 * descriptor folder instead. The inodes from SocketInodes have the same text form as those in the
 * listener table, so the two can be matched to find whose socket listens. A process may end at any
 * moment, so a file or folder can vanish between two steps.
 */
#include "harness/proc_stats.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <memory>
#include <set>
#include <utility>

#include "base/fd_io.h"
#include "base/unique_fd.h"

namespace {

// The number at the start of `text` after any blanks; false if none.
bool LeadingNumber(std::string_view text, int64_t* value) {
  // from_chars skips no blanks itself. What follows the digits is ignored: "\t  5120 kB" gives
  // 5120.
  size_t i = text.find_first_not_of(" \t");
  if (i == std::string_view::npos) return false;
  text.remove_prefix(i);
  auto [end, ec] =
      std::from_chars(text.data(), text.data() + text.size(), *value);
  return ec == std::errc() && end != text.data();
}

std::string ProcPath(pid_t pid, std::string_view leaf) {
  std::string path = "/proc/";
  path += std::to_string(pid);
  path += '/';
  path += leaf;
  return path;
}

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};

// The names in a folder of /proc but "." and ".."; none if it is gone.
std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  std::unique_ptr<DIR, DirCloser> dir(opendir(folder.c_str()));
  if (!dir) return names;
  while (dirent* entry = readdir(dir.get())) {
    if (entry->d_name[0] == '.') continue;
    names.emplace_back(entry->d_name);
  }
  return names;
}

// The next field of `text` separated by blanks, taken off its front.
std::string_view NextField(std::string_view* text) {
  // At the end of the text the field is empty, and so is the result of each later call. For " 0:
  // 01" the field is "0:" and " 01" remains.
  size_t start = text->find_first_not_of(' ');
  if (start == std::string_view::npos) start = text->size();
  text->remove_prefix(start);
  std::string_view field = text->substr(0, text->find(' '));
  text->remove_prefix(field.size());
  return field;
}

}  // namespace

Status ParseCpuTicks(std::string_view stat_text, int64_t* ticks) {
  // The command name in parentheses may hold blanks and parentheses: the
  // fields proper start after the last ')'.
  size_t close = stat_text.rfind(')');
  if (close == std::string_view::npos) {
    return Status::Error("stat: no command name");
  }
  std::string_view rest = stat_text.substr(close + 1);
  // After the name: state (3), ... utime (14), stime (15).
  int64_t utime = 0, stime = 0;
  // For "7 (a) b) S 1 ..." the rest starts at " S 1", so counting begins with the state as field
  // 3. Fields before 14 are only stepped over.
  for (int field = 3; field <= 15; ++field) {
    size_t start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) {
      return Status::Error("stat: too few fields");
    }
    rest.remove_prefix(start);
    size_t end = rest.find(' ');
    std::string_view token = rest.substr(0, end);
    if (field == 14 && !LeadingNumber(token, &utime)) {
      return Status::Error("stat: bad utime");
    }
    if (field == 15 && !LeadingNumber(token, &stime)) {
      return Status::Error("stat: bad stime");
    }
    // The token's size is used because `end` is npos when no blank follows the last field.
    rest.remove_prefix(token.size());
  }
  *ticks = utime + stime;
  return Status();
}

Status ParseState(std::string_view stat_text, char* state) {
  // As for the ticks, the state follows the last ')' and a blank.
  size_t close = stat_text.rfind(')');
  // A character must exist two places after the ')', or the read below would pass the end.
  if (close == std::string_view::npos || close + 2 >= stat_text.size() ||
      stat_text[close + 1] != ' ') {
    return Status::Error("stat: no state");
  }
  *state = stat_text[close + 2];
  return Status();
}

std::vector<TcpListener> ParseTcpListeners(std::string_view table) {
  std::vector<TcpListener> listeners;
  // "  0: 0100007F:1F90 00000000:0000 0A ... uid timeout inode": a
  // heading, then one line a socket; 0A is the listening state.
  size_t eol = table.find('\n');
  // The first pass drops the heading. A last line without a newline is still read, and the empty
  // rest after a final newline fails the state test below.
  while (eol != std::string_view::npos) {
    table.remove_prefix(eol + 1);
    eol = table.find('\n');
    std::string_view line = table.substr(0, eol);
    // Counted from 0, field 1 is the local address and port, 3 the state and 9 the inode. A short
    // line leaves the later ones empty and is skipped.
    std::string_view fields[10];
    for (std::string_view& field : fields) field = NextField(&line);
    const std::string_view local = fields[1];
    size_t colon = local.rfind(':');
    unsigned port = 0;
    if (fields[3] != "0A" || colon == std::string_view::npos ||
        fields[9].empty()) {
      continue;
    }
    // The port is hexadecimal, "1F90" being 8080, and must be digits to its end. The address stays
    // as the table's hex text.
    auto [end, ec] = std::from_chars(local.data() + colon + 1,
                                     local.data() + local.size(), port, 16);
    if (ec != std::errc() || end != local.data() + local.size()) continue;
    listeners.push_back({std::string(local.substr(0, colon)),
                         static_cast<uint16_t>(port), std::string(fields[9])});
  }
  return listeners;
}

Status ParseField(std::string_view text, std::string_view name,
                  int64_t* value) {
  size_t at = 0;
  while (at < text.size()) {
    size_t eol = text.find('\n', at);
    // Without a newline `eol` is npos, and the huge count makes substr take the rest of the text.
    std::string_view line = text.substr(at, eol - at);
    // The name must start the line and be followed by ':', so "voluntary_ctxt_switches" does not
    // match the "nonvoluntary_ctxt_switches" line.
    if (line.size() > name.size() && line.substr(0, name.size()) == name &&
        line[name.size()] == ':') {
      if (LeadingNumber(line.substr(name.size() + 1), value)) return Status();
      return Status::Error(std::string(name) + ": not a number");
    }
    if (eol == std::string_view::npos) break;
    at = eol + 1;
  }
  return Status::Error(std::string(name) + ": no such field");
}

Status ReadProcFile(const std::string& path, std::string* text) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return Status::Error(SyscallErrorText("open", errno));
  text->clear();
  char buf[4096];
  for (;;) {
    // Read until the end is reached, as files in /proc do not tell their size beforehand.
    ssize_t n = ReadSome(fd.get(), buf, sizeof buf);
    if (n < 0) return Status::Error(SyscallErrorText("read", errno));
    if (n == 0) return Status();
    text->append(buf, static_cast<size_t>(n));
  }
}

Status CpuTicks(pid_t pid, int64_t* ticks) {
  std::string text;
  Status s = ReadProcFile(ProcPath(pid, "stat"), &text);
  if (!s.ok()) return s;
  return ParseCpuTicks(text, ticks);
}

Status StatusField(pid_t pid, std::string_view name, int64_t* value) {
  std::string text;
  Status s = ReadProcFile(ProcPath(pid, "status"), &text);
  if (!s.ok()) return s;
  return ParseField(text, name, value);
}

Status BytesWritten(pid_t pid, int64_t* bytes) {
  std::string text;
  Status s = ReadProcFile(ProcPath(pid, "io"), &text);
  if (!s.ok()) return s;
  // "wchar" counts the bytes passed to write calls, whether or not they reached a disk.
  return ParseField(text, "wchar", bytes);
}

Status ContextSwitches(pid_t pid, int64_t* count) {
  const std::string tasks = ProcPath(pid, "task");
  std::unique_ptr<DIR, DirCloser> dir(opendir(tasks.c_str()));
  if (!dir) return Status::Error(SyscallErrorText("opendir", errno));
  *count = 0;
  // The status file of a process counts the switches of its main thread only, so those of all
  // threads are added up. The counts of ended threads drop out, so a later sum can be smaller than
  // an earlier one.
  while (dirent* entry = readdir(dir.get())) {
    if (entry->d_name[0] == '.') continue;
    std::string text;
    // A thread that ended meanwhile has nothing more to count.
    if (!ReadProcFile(tasks + "/" + entry->d_name + "/status", &text).ok()) {
      continue;
    }
    int64_t voluntary = 0, involuntary = 0;
    Status s = ParseField(text, "voluntary_ctxt_switches", &voluntary);
    if (s.ok())
      s = ParseField(text, "nonvoluntary_ctxt_switches", &involuntary);
    if (!s.ok()) return s;
    *count += voluntary + involuntary;
  }
  return Status();
}

Status ProcessState(pid_t pid, char* state) {
  std::string text;
  Status s = ReadProcFile(ProcPath(pid, "stat"), &text);
  if (!s.ok()) return s;
  return ParseState(text, state);
}

Status TcpListeners(std::vector<TcpListener>* listeners) {
  listeners->clear();
  std::string text;
  Status s = ReadProcFile("/proc/net/tcp", &text);
  if (!s.ok()) return s;
  *listeners = ParseTcpListeners(text);
  // A machine without IPv6 has no table for it.
  if (ReadProcFile("/proc/net/tcp6", &text).ok()) {
    for (TcpListener& l : ParseTcpListeners(text)) {
      listeners->push_back(std::move(l));
    }
  }
  return Status();
}

std::vector<std::string> SocketInodes(pid_t pid) {
  std::vector<std::string> inodes;
  const std::string folder = ProcPath(pid, "fd");
  for (const std::string& name : Entries(folder)) {
    char target[128] = {};
    std::string link = folder + "/" + name;
    // readlink adds no terminating zero; the zeroed buffer and the byte held back provide it. A
    // descriptor closed since the listing fails here and is skipped.
    if (::readlink(link.c_str(), target, sizeof target - 1) <= 0) continue;
    std::string_view text = target;  // "socket:[12345]"
    if (text.starts_with("socket:[") && text.ends_with(']')) {
      // "socket:[" has 8 characters and the ']' makes 9: of the 14 in "socket:[12345]", 5 are kept
      // from position 8.
      inodes.emplace_back(text.substr(8, text.size() - 9));
    }
  }
  return inodes;
}

long ProcStatusKiB(pid_t pid, std::string_view field) {
  int64_t value = -1;
  // A failed read, a missing field and a bad number all give -1.
  return StatusField(pid, field, &value).ok() ? static_cast<long>(value) : -1;
}

rlim_t DescriptorLimitLeaving(pid_t pid, int free) {
  std::set<int> used;
  for (const std::string& name : Entries(ProcPath(pid, "fd"))) {
    used.insert(std::stoi(name));
  }
  int limit = 0;
  // Counts up from 0 until `free` unused numbers lie below the limit. With 0, 1, 2 and 5 in use
  // and `free` 2, the numbers 3 and 4 are found and the result is 5; descriptor 5 lies above it
  // and plays no part. A `free` of 0 gives 0.
  for (int left = free; left > 0; ++limit) {
    if (!used.count(limit)) --left;
  }
  return static_cast<rlim_t>(limit);
}
