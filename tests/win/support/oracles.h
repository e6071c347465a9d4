#pragma once

#include <string>
#include <vector>

namespace test {

// The SHA-256 digest (64 lower-case hex digits) that the build machine's sha256sum gives
// for a file, as an independent oracle; empty (and a test failure) when it cannot run.
std::string Sha256sumOfUnixPath(const std::string& unixPath);

// A Linux program of the build machine run to its end: its exit status (-1 when it could
// not be started or did not end within the timeout, with a test failure) and what it
// wrote to standard output and standard error.
struct UnixRun {
  int exitStatus = -1;
  std::string output;
  std::string errors;
};
UnixRun RunUnixProgram(const std::vector<std::string>& argv, unsigned timeoutMs = 60000);

}  // namespace test
