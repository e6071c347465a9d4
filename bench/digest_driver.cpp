// The player-file digest of the patch check on one file, printed as hex.
//   bench_digest.exe FILE            the program's digest code (FileDigest::Compute)
//   bench_digest.exe platform FILE   the floor under Wine: the same advapi32 SHA-256,
//                                    called directly with pieces of 1 MiB
#include <cstdio>
#include <cwchar>
#include <vector>

#include "platform/scoped_handle.h"
#include "platform/win.h"
#include "server/file_digest_win.h"

namespace {

int PlatformDigest(const wchar_t* path) {
  ScopedFileHandle file(
      CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return 1;
  HCRYPTPROV provider = 0;
  if (!CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT)) return 1;
  ScopedCryptProvider providerOwner(provider);
  HCRYPTHASH hash = 0;
  if (!CryptCreateHash(provider, CALG_SHA_256, 0, 0, &hash)) return 1;
  ScopedCryptHash hashOwner(hash);
  std::vector<BYTE> piece(1 << 20);
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(file.Get(), piece.data(), static_cast<DWORD>(piece.size()), &read, nullptr)) return 1;
    if (read == 0) break;
    if (!CryptHashData(hash, piece.data(), read, 0)) return 1;
  }
  BYTE digest[32];
  DWORD size = sizeof digest;
  if (!CryptGetHashParam(hash, HP_HASHVAL, digest, &size, 0)) return 1;
  for (DWORD i = 0; i < size; ++i) std::printf("%02x", digest[i]);
  std::printf("\n");
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  if (argc > 2 && std::wcscmp(argv[1], L"platform") == 0) return PlatformDigest(argv[2]);
  char digest[FileDigest::kTextSize] = {};
  if (!FileDigest::Compute(argv[1], digest, false)) return 1;
  std::printf("%s\n", digest);
  return 0;
}
