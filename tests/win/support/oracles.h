#pragma once

#include <string>

namespace test {

// The SHA-256 digest (64 lower-case hex digits) that the build machine's sha256sum gives
// for a file, as an independent oracle; empty (and a test failure) when it cannot run.
std::string Sha256sumOfUnixPath(const std::string& unixPath);

}  // namespace test
