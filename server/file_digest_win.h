#pragma once

#include <memory>
#include <new>

#include "platform/system_library.h"
#include "server/file_digest.h"

// What FileDigest::Compute calls besides the tables' entry points, each forwarding to the
// real one, and a hook that sees the tables once both are loaded (by default it leaves
// them as they are). A test derives from it and overrides one member, or replaces one
// table slot in AdjustTables, to make exactly one step fail while the others run for real.
class FileDigestApi {
 public:
  virtual ~FileDigestApi() = default;
  [[nodiscard]] virtual bool LoadAdvapi32Table(Advapi32Table& table) const { return ::LoadAdvapi32Table(table); }
  [[nodiscard]] virtual bool LoadKernel32Table(Kernel32Table& table) const { return ::LoadKernel32Table(table); }
  virtual void AdjustTables(Advapi32Table&, Kernel32Table&) const {}
  virtual BOOL ReadFile(HANDLE file, void* buffer, DWORD size, DWORD* read, OVERLAPPED* overlapped) const {
    return ::ReadFile(file, buffer, size, read, overlapped);
  }
  // The buffer a file is read into, of count bytes; null when there is no memory for it.
  virtual std::unique_ptr<BYTE[]> AllocatePiece(size_t count) const {
    return std::unique_ptr<BYTE[]>(new (std::nothrow) BYTE[count]);
  }
};

const FileDigestApi& RealFileDigestApi();

namespace FileDigest {
// FileDigester::Compute over the tables of advapi32 and kernel32, loaded from the system
// folder for this call. The file is read into one buffer of kPieceSize bytes (on the
// heap; without one, kLogHashDataFailed with ERROR_NOT_ENOUGH_MEMORY), a read at a time
// up to its size (low 32 bits); a failed read ends the reading and the digest covers
// what was read. Every library, handle and context is released before it returns.
[[nodiscard]] bool Compute(const wchar_t* path, char (&digest)[kTextSize], bool disableRedirection,
                           const FileDigestApi& api = RealFileDigestApi());
}  // namespace FileDigest

// The digester over a facade, which must outlive it.
class WindowsFileDigester : public FileDigester {
 public:
  explicit WindowsFileDigester(const FileDigestApi& api = RealFileDigestApi()) : api_(api) {}
  [[nodiscard]] bool Compute(const wchar_t* path, char (&digest)[FileDigest::kTextSize],
                             bool disableRedirection) const override {
    return FileDigest::Compute(path, digest, disableRedirection, api_);
  }

 private:
  const FileDigestApi& api_;
};
