#pragma once

// Temporary names no other test process on the machine uses at the same time (two
// build trees may run their suites side by side).
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>

inline std::filesystem::path UniqueTempPath(const std::string& stem) {
  static std::atomic<unsigned> counter{0};
  return std::filesystem::temp_directory_path() /
         (stem + "_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
}
