// The package check of the download on a package file: the file is read into memory
// (as the download reads its file back) and verified against the built-in authority.
//   bench_verify.exe PACKAGE           the check alone (what is timed)
//   bench_verify.exe PACKAGE --trace   the same, with the crypt32 calls that hash counted
//                                      and the process's memory taken at each step; prints
//                                      "name value" lines (bytes, counts)
// Exit code 0 when the package verified, else the verifier's error.
#include <cstdio>
#include <cwchar>
#include <memory>

#include "platform/scoped_handle.h"
#include "platform/win.h"
#include "security/signature_verifier_win.h"
#include "security/trusted_ca.h"
#include <psapi.h>

namespace {

// --trace: what the check hands crypt32 to hash, and the memory at each step.
decltype(&CryptMsgUpdate) g_realUpdate = nullptr;
decltype(&CryptVerifyDetachedMessageSignature) g_realDetached = nullptr;
decltype(&CryptVerifyMessageSignature) g_realAttached = nullptr;
unsigned long long g_contentBytes = 0;  // message updates after the first (the signature)
unsigned g_updates = 0, g_messageVerifications = 0;
HCRYPTMSG g_lastMessage = nullptr;
PROCESS_MEMORY_COUNTERS g_atContentCopy = {};

PROCESS_MEMORY_COUNTERS Memory() {
  PROCESS_MEMORY_COUNTERS counters = {};
  counters.cb = sizeof counters;
  GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
  return counters;
}

BOOL WINAPI TracedUpdate(HCRYPTMSG message, const BYTE* data, DWORD size, BOOL final) {
  ++g_updates;
  if (message == g_lastMessage) g_contentBytes += size;
  g_lastMessage = message;
  return g_realUpdate(message, data, size, final);
}
BOOL WINAPI TracedDetached(PCRYPT_VERIFY_MESSAGE_PARA para, DWORD index, const BYTE* blob, DWORD size, DWORD parts,
                           const BYTE* partData[], DWORD partSizes[], PCCERT_CONTEXT* signer) {
  ++g_messageVerifications;
  for (DWORD i = 0; i < parts; ++i) g_contentBytes += partSizes[i];
  return g_realDetached(para, index, blob, size, parts, partData, partSizes, signer);
}
BOOL WINAPI TracedAttached(PCRYPT_VERIFY_MESSAGE_PARA para, DWORD index, const BYTE* blob, DWORD size, BYTE* out,
                           DWORD* outSize, PCCERT_CONTEXT* signer) {
  ++g_messageVerifications;
  g_contentBytes += size;
  return g_realAttached(para, index, blob, size, out, outSize, signer);
}
bool TracedLoader(Crypt32Table& table) {
  if (!LoadCrypt32Table(table)) return false;
  g_realUpdate = table.cryptMsgUpdate;
  g_realDetached = table.cryptVerifyDetachedMessageSignature;
  g_realAttached = table.cryptVerifyMessageSignature;
  table.cryptMsgUpdate = TracedUpdate;
  table.cryptVerifyDetachedMessageSignature = TracedDetached;
  table.cryptVerifyMessageSignature = TracedAttached;
  return true;
}
std::unique_ptr<uint8_t[]> TracedContent(size_t size) {
  g_atContentCopy = Memory();
  return SignatureVerifier::HeapContent(size);
}

// The verifier's calls with the signature checks and the content copy traced.
class TracedApi : public VerifierApi {
 public:
  bool LoadCrypt32Table(Crypt32Table& table) const override { return TracedLoader(table); }
  std::unique_ptr<uint8_t[]> AllocateContent(size_t size) const override { return TracedContent(size); }
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  const bool trace = argc > 2 && std::wcscmp(argv[2], L"--trace") == 0;
  const PROCESS_MEMORY_COUNTERS atStart = Memory();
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
  const PROCESS_MEMORY_COUNTERS packageRead = Memory();
  CryptoContext context(TrustedAuthorities(), TrustedAuthorityCount());
  std::unique_ptr<uint8_t[]> content;
  uint32_t contentLength = 0;
  const TracedApi traced;
  const VerifierApi& api = trace ? traced : RealVerifierApi();
  if (!SignatureVerifier::VerifyPackage(context, package.get(), size, content, contentLength, api)) {
    const DWORD error = GetLastError();
    std::fprintf(stderr, "rejected: 0x%08lx\n", error);
    return error ? static_cast<int>(error) : 1;
  }
  if (!trace) {
    std::printf("%u\n", contentLength);
    return 0;
  }
  const PROCESS_MEMORY_COUNTERS atEnd = Memory();
  std::printf("package %lu\ncontent %u\n", static_cast<unsigned long>(size), contentLength);
  std::printf("content_bytes_hashed %llu\nmessage_updates %u\nmessage_verifications %u\n", g_contentBytes, g_updates,
              g_messageVerifications);
  std::printf("working_set_start %lu\n", static_cast<unsigned long>(atStart.WorkingSetSize));
  std::printf("working_set_package_read %lu\n", static_cast<unsigned long>(packageRead.WorkingSetSize));
  std::printf("peak_before_content_copy %lu\n", static_cast<unsigned long>(g_atContentCopy.PeakWorkingSetSize));
  std::printf("working_set_before_content_copy %lu\n", static_cast<unsigned long>(g_atContentCopy.WorkingSetSize));
  std::printf("working_set_end %lu\npeak_end %lu\n", static_cast<unsigned long>(atEnd.WorkingSetSize),
              static_cast<unsigned long>(atEnd.PeakWorkingSetSize));
  return 0;
}
