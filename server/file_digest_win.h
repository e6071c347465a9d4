#pragma once

#include "platform/system_library.h"
#include "server/file_digest.h"

// What FileDigest::Compute calls besides the tables' entry points, and a hook that sees
// the tables once both are loaded. A test puts a failing stub into one table slot or
// here to make exactly one step fail while the others run for real.
struct FileDigestApi {
  decltype(&::LoadAdvapi32Table) loadAdvapi32Table = ::LoadAdvapi32Table;
  decltype(&::LoadKernel32Table) loadKernel32Table = ::LoadKernel32Table;
  void (*adjustTables)(Advapi32Table& advapi32, Kernel32Table& kernel32) = nullptr;
  decltype(&::ReadFile) readFile = ::ReadFile;
};
