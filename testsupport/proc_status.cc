/*
 * Reads a process's memory figures and open descriptors from /proc.
 */
#include "testsupport/proc_status.h"

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

long ProcStatusKiB(pid_t pid, std::string_view field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string prefix = std::string(field) + ":";
  for (std::string line; std::getline(status, line);) {
    if (line.compare(0, prefix.size(), prefix) == 0) {
      // stol skips the blanks before the number and stops at the unit.
      return std::stol(line.substr(prefix.size()));
    }
  }
  return -1;
}

rlim_t DescriptorLimitLeaving(pid_t pid, int free) {
  std::set<int> used;
  std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    used.insert(std::stoi(entry.path().filename().string()));
  }
  // Counts unused numbers from 0 up: with 0, 1, 2 and 5 open and `free` 3, it passes 3, 4 and 6
  // and gives 7.
  int limit = 0;
  for (int left = free; left > 0; ++limit) {
    if (!used.count(limit)) --left;
  }
  return static_cast<rlim_t>(limit);
}
