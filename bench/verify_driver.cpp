// The package check of the download on a package file: the file is read into memory
// (as the download reads its file back) and verified against the built-in authority.
//   bench_verify.exe PACKAGE
// Exit code 0 when the package verified, else the verifier's error.
#include <cstdio>
#include <memory>

#include "platform/scoped_handle.h"
#include "platform/win.h"
#include "security/signature_verifier_win.h"
#include "security/trusted_ca.h"

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  ScopedFileHandle file(
      CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return static_cast<int>(GetLastError());
  const DWORD size = GetFileSize(file.Get(), nullptr);
  std::unique_ptr<uint8_t[]> package(new uint8_t[size ? size : 1]);
  for (DWORD total = 0; total < size;) {
    DWORD read = 0;
    if (!ReadFile(file.Get(), package.get() + total, size - total, &read, nullptr) || read == 0) return 1;
    total += read;
  }
  CryptoContext context(TrustedCaData(), TrustedCaLength());
  std::unique_ptr<uint8_t[]> content;
  uint32_t contentLength = 0;
  if (!SignatureVerifier::VerifyPackage(context, package.get(), size, content, contentLength)) {
    const DWORD error = GetLastError();
    std::fprintf(stderr, "rejected: 0x%08lx\n", error);
    return error ? static_cast<int>(error) : 1;
  }
  std::printf("%u\n", contentLength);
  return 0;
}
