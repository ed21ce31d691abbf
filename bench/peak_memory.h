// Resident memory as the kernel counts it: VmHWM (the peak) and VmRSS (now)
// from a process's status, read from /proc/<pid>/status while it runs or
// from a copy of that file taken before it exits.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace quarn::bench {

// The figure in KB after `key` ("VmHWM:", "VmRSS:") in a status file; 0 when
// the file or the line is missing.
inline long status_kb(const std::filesystem::path& status, const char* key) {
  std::ifstream f(status);
  const std::string want(key);
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind(want, 0) == 0) return std::stol(line.substr(want.size()));
  }
  return 0;
}

inline std::filesystem::path status_of(pid_t pid) {
  return "/proc/" + std::to_string(pid) + "/status";
}

// The process's resident peak in KB; writing "5" to its clear_refs resets it.
inline long peak_kb(const std::filesystem::path& status = "/proc/self/status") {
  return status_kb(status, "VmHWM:");
}
inline long resident_kb(const std::filesystem::path& status = "/proc/self/status") {
  return status_kb(status, "VmRSS:");
}

}  // namespace quarn::bench
