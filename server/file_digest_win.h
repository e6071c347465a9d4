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

const FileDigestApi& RealFileDigestApi();

namespace FileDigest {
// FileDigester::Compute over the tables of advapi32 and kernel32, loaded from the system
// folder for this call. The file is read in pieces of kPieceSize bytes up to its size
// (low 32 bits); a failed read ends the reading and the digest covers what was read.
// Every library, handle and context is released before it returns.
bool Compute(const wchar_t* path, char (&digest)[kTextSize], bool disableRedirection,
             const FileDigestApi& api = RealFileDigestApi());
}  // namespace FileDigest

// The digester over a facade (copied).
class WindowsFileDigester : public FileDigester {
 public:
  explicit WindowsFileDigester(const FileDigestApi& api = RealFileDigestApi()) : api_(api) {}
  bool Compute(const wchar_t* path, char (&digest)[FileDigest::kTextSize], bool disableRedirection) const override {
    return FileDigest::Compute(path, digest, disableRedirection, api_);
  }

 private:
  FileDigestApi api_;
};
