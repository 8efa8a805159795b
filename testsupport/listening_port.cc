/*
 * Finds the port a process listens on by matching the inodes of its sockets against those of the
 * listening TCP sockets, again every 10 ms.
 */
#include "testsupport/listening_port.h"

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "harness/proc_stats.h"

int WaitForListeningPort(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    std::vector<std::string> inodes = SocketInodes(pid);
    std::vector<TcpListener> listeners;
    if (!inodes.empty() && TcpListeners(&listeners).ok()) {
      for (const TcpListener& l : listeners) {
        if (std::find(inodes.begin(), inodes.end(), l.inode) != inodes.end()) {
          return l.port;
        }
      }
    }
    // Checked after the scan, so even a zero timeout looks once.
    if (std::chrono::steady_clock::now() >= deadline) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}
