/*
 * Finds a process's listening port by joining two views in /proc: the socket inodes among its open
 * descriptors, and the kernel's TCP tables, which list inode, state and local address. The pair is
 * read again every 10 ms until a match or the deadline.
 */
#include "testsupport/listening_port.h"

#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

namespace {

// The inodes of the sockets `pid` has open.
std::set<std::string> SocketInodes(pid_t pid) {
  std::set<std::string> inodes;
  std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return inodes;
  while (dirent* entry = ::readdir(dir)) {
    char target[128] = {};
    std::string link = folder + "/" + entry->d_name;
    // Entries that are not links, such as "." and "..", fail here and are skipped. One byte is
    // held back because readlink adds no terminator.
    if (::readlink(link.c_str(), target, sizeof target - 1) <= 0) continue;
    std::string text = target;  // "socket:[12345]"
    if (text.rfind("socket:[", 0) == 0 && text.back() == ']') {
      // For the 14 characters of "socket:[12345]" this takes 5 from position 8: "12345".
      inodes.insert(text.substr(8, text.size() - 9));
    }
  }
  ::closedir(dir);
  return inodes;
}

// The port of a listening socket among `inodes` in a /proc/net table.
int ListeningIn(const char* table, const std::set<std::string>& inodes) {
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);  // the heading
  while (std::getline(in, line)) {
    // sl local rem st tx:rx tr:when retrnsmt uid timeout inode
    std::istringstream fields(line);
    std::string sl, local, remote, state, queues, timer, retransmits, uid,
        timeout, inode;
    fields >> sl >> local >> remote >> state >> queues >> timer >>
        retransmits >> uid >> timeout >> inode;
    // 0A is the TCP listen state in hexadecimal.
    if (state != "0A" || inodes.count(inode) == 0) continue;
    size_t colon = local.rfind(':');
    if (colon == std::string::npos) continue;
    // The port is hexadecimal: "0100007F:1F90" gives 8080.
    return std::stoi(local.substr(colon + 1), nullptr, 16);
  }
  return 0;
}

}  // namespace

int WaitForListeningPort(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    std::set<std::string> inodes = SocketInodes(pid);
    if (!inodes.empty()) {
      for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        if (int port = ListeningIn(table, inodes)) return port;
      }
    }
    // Checked after the scan, so even a zero time-out gets one look.
    if (std::chrono::steady_clock::now() >= deadline) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}
