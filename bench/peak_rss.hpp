// The process's peak resident size so far (VmHWM of /proc/self/status), in
// MiB, for the benchmarks whose target is memory that does not grow.
#pragma once

#include <fstream>
#include <string>

inline double peak_rss_mb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0.0;
}
