#include "server/file_digest_win.h"

#include "log/install_log.h"
#include "platform/scoped_handle.h"

namespace {

bool Fail(int code, DWORD error) {
  InstallLog::CodeAndError(LogLevel::Warning, code, error);
  return false;
}

bool AcquireVerifyContext(const Advapi32Table& advapi32, ScopedCryptProvider& provider) {
  if (advapi32.cryptAcquireContextW(provider.Receive(), nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT)) {
    return true;
  }
  if (GetLastError() != static_cast<DWORD>(NTE_BAD_KEYSET)) return false;
  return advapi32.cryptAcquireContextW(provider.Receive(), nullptr, nullptr, PROV_RSA_AES, CRYPT_NEWKEYSET) != FALSE;
}

// Opens path, with WOW64 redirection switched off around the open when asked. Logs
// and returns false on failure.
bool OpenFile(const wchar_t* path, bool disableRedirection, const Kernel32Table& kernel32, ScopedFileHandle& file) {
  PVOID redirection = nullptr;
  if (disableRedirection) {
    if (!kernel32.wow64DisableWow64FsRedirection || !kernel32.wow64RevertWow64FsRedirection) {
      return Fail(FileDigest::kLogRedirectionNotDisabled, ERROR_PROC_NOT_FOUND);
    }
    if (!kernel32.wow64DisableWow64FsRedirection(&redirection)) {
      return Fail(FileDigest::kLogRedirectionNotDisabled, GetLastError());
    }
  }
  file.Reset(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  const DWORD openError = GetLastError();
  if (disableRedirection && !kernel32.wow64RevertWow64FsRedirection(redirection)) {
    const DWORD error = GetLastError();
    file.Reset();
    return Fail(FileDigest::kLogRedirectionNotRestored, error);
  }
  if (!file) return Fail(FileDigest::kLogFileNotOpened, openError);
  return true;
}

// Adds the file to the hash in pieces; logs and returns false when adding fails.
bool HashFile(HANDLE file, HCRYPTHASH hash, const Advapi32Table& advapi32, const FileDigestApi& api) {
  const DWORD size = GetFileSize(file, nullptr);
  if (size == 0) return Fail(FileDigest::kLogFileEmpty, GetLastError());
  const std::unique_ptr<BYTE[]> piece = api.AllocatePiece(FileDigest::kPieceSize);
  if (!piece) return Fail(FileDigest::kLogHashDataFailed, ERROR_NOT_ENOUGH_MEMORY);
  DWORD total = 0;
  while (total < size) {
    DWORD read = 0;
    if (!api.ReadFile(file, piece.get(), static_cast<DWORD>(FileDigest::kPieceSize), &read, nullptr) || read == 0)
      break;
    if (!advapi32.cryptHashData(hash, piece.get(), read, 0))
      return Fail(FileDigest::kLogHashDataFailed, GetLastError());
    total += read;
  }
  return true;
}

bool ComputeWithTables(const wchar_t* path, char (&digest)[FileDigest::kTextSize], bool disableRedirection,
                       const Advapi32Table& advapi32, const Kernel32Table& kernel32, const FileDigestApi& api) {
  ScopedCryptProvider provider;
  if (!AcquireVerifyContext(advapi32, provider)) return Fail(FileDigest::kLogNoCryptContext, GetLastError());
  ScopedCryptHash hash;
  if (!advapi32.cryptCreateHash(provider.Get(), CALG_SHA_256, 0, 0, hash.Receive())) {
    return Fail(FileDigest::kLogNoHashObject, GetLastError());
  }
  {
    ScopedFileHandle file;
    if (!OpenFile(path, disableRedirection, kernel32, file)) return false;
    if (!HashFile(file.Get(), hash.Get(), advapi32, api)) return false;
  }
  DWORD hashSize = 0;
  DWORD sizeLength = sizeof hashSize;
  if (!advapi32.cryptGetHashParam(hash.Get(), HP_HASHSIZE, reinterpret_cast<BYTE*>(&hashSize), &sizeLength, 0)) {
    return Fail(FileDigest::kLogHashSizeFailed, GetLastError());
  }
  BYTE value[64] = {};
  DWORD valueLength = hashSize < sizeof value ? hashSize : sizeof value;
  if (!advapi32.cryptGetHashParam(hash.Get(), HP_HASHVAL, value, &valueLength, 0)) {
    return Fail(FileDigest::kLogHashValueFailed, GetLastError());
  }
  FileDigest::FormatHex(value, valueLength, digest);
  return true;
}

}  // namespace

const FileDigestApi& RealFileDigestApi() {
  static const FileDigestApi api;
  return api;
}

namespace FileDigest {

bool Compute(const wchar_t* path, char (&digest)[kTextSize], bool disableRedirection, const FileDigestApi& api) {
  // The context owns both tables; destroying it unloads their libraries. The contexts
  // and handles of the computation are released before that, in reverse order.
  CryptoContext context(nullptr, 0);  // no certificate: only the hash functions are needed
  context.kernel32 = std::make_unique<Kernel32Table>();
  context.advapi32 = std::make_unique<Advapi32Table>();
  // Without the redirection entry points only a digest with redirection left on can
  // be computed; OpenFile reports the others.
  api.LoadKernel32Table(*context.kernel32);
  if (!api.LoadAdvapi32Table(*context.advapi32)) return Fail(kLogNoHashFunctions, GetLastError());
  api.AdjustTables(*context.advapi32, *context.kernel32);
  return ComputeWithTables(path, digest, disableRedirection, *context.advapi32, *context.kernel32, api);
}

}  // namespace FileDigest

const FileDigester& SystemFileDigester() {
  static const WindowsFileDigester digester;
  return digester;
}
