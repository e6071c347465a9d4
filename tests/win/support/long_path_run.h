#pragma once

#include <cstddef>
#include <string>

#include "support/wine_support.h"

namespace test {

// A copy of the product's executable whose full path has the given length, made below
// base and started from Linux with Wine's loader (CreateProcessW cannot start a program
// whose path is 260 characters or more; the loader can), in logFolder as its current
// folder, with arguments (plain words, no quotes). Waits up to a minute for it to end.
struct LongPathRun {
  std::wstring windowsPath;
  int exitStatus = -1;  // the 8 bits Linux keeps: 255 for -1
};
LongPathRun RunCopyWithPathLength(const TempFolder& base, size_t length, const std::wstring& logFolder,
                                  const std::wstring& arguments);

}  // namespace test
