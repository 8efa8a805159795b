#include "testsupport/proc_status.h"

#include <fstream>
#include <string>

long ProcStatusKiB(pid_t pid, std::string_view field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string prefix = std::string(field) + ":";
  for (std::string line; std::getline(status, line);) {
    if (line.compare(0, prefix.size(), prefix) == 0) {
      return std::stol(line.substr(prefix.size()));
    }
  }
  return -1;
}
