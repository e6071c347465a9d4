#pragma once

#include <cstdio>

// The runtime library's 8-bit file functions, one slot each, so that a test can make
// exactly one of them fail (a write on a full disk, a failing close) while the others
// run for real. Platform-free: it builds natively as well.
struct FileApi {
  decltype(&std::fopen) open = std::fopen;
  decltype(&std::fread) read = std::fread;
  decltype(&std::fwrite) write = std::fwrite;
  decltype(&std::fclose) close = std::fclose;
};

inline const FileApi& RealFileApi() {
  static const FileApi api;
  return api;
}
