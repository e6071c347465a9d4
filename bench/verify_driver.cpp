// The package check of the download on a package file: the file is read once in pieces
// and verified against the built-in authority, its content passed on as it is read (here
// discarded, as openssl cms -verify -out /dev/null does).
//   bench_verify.exe PACKAGE           the check alone (what is timed)
//   bench_verify.exe PACKAGE --trace   the same, with the content bytes crypt32 is handed
//                                      counted and the process's memory taken at the start,
//                                      at the peak and at the end; prints "name value"
//                                      lines (bytes, counts)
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

// --trace: the content bytes handed to crypt32 (every message update after the first,
// the detached signature), and the memory.
decltype(&CryptMsgUpdate) g_realUpdate = nullptr;
unsigned long long g_contentBytes = 0;
unsigned g_updates = 0;
HCRYPTMSG g_lastMessage = nullptr;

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

bool TracedLoader(Crypt32Table& table) {
  if (!LoadCrypt32Table(table)) return false;
  g_realUpdate = table.cryptMsgUpdate;
  table.cryptMsgUpdate = TracedUpdate;
  return true;
}

class TracedApi : public VerifierApi {
 public:
  bool LoadCrypt32Table(Crypt32Table& table) const override { return TracedLoader(table); }
};

class FileReader : public SignatureVerifier::MessageReader {
 public:
  explicit FileReader(HANDLE file) : file_(file) {}
  bool Read(uint8_t* buffer, uint32_t size, uint32_t& read) override {
    DWORD got = 0;
    if (!ReadFile(file_, buffer, size, &got, nullptr)) return false;
    read = got;
    return true;
  }

 private:
  HANDLE file_;
};

class Discard : public SignatureVerifier::ContentSink {
 public:
  bool Begin(uint64_t) override { return true; }
  bool Take(const uint8_t*, uint32_t size) override {
    taken += size;
    return true;
  }
  unsigned long long taken = 0;
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  const bool trace = argc > 2 && std::wcscmp(argv[2], L"--trace") == 0;
  const PROCESS_MEMORY_COUNTERS atStart = Memory();
  ScopedFileHandle file(
      CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return static_cast<int>(GetLastError());
  LARGE_INTEGER size = {};
  if (!GetFileSizeEx(file.Get(), &size)) return static_cast<int>(GetLastError());
  CryptoContext context(TrustedAuthorities(), TrustedAuthorityCount());
  const TracedApi traced;
  const VerifierApi& api = trace ? traced : RealVerifierApi();
  FileReader reader(file.Get());
  Discard sink;
  SignatureVerifier::StreamedMessage found;
  if (!SignatureVerifier::VerifyMessageStream(context, reader, static_cast<uint64_t>(size.QuadPart),
                                              SignatureVerifier::CheckOptions(), false, sink, found, api)) {
    const DWORD error = GetLastError();
    std::fprintf(stderr, "rejected: 0x%08lx\n", error);
    return error ? static_cast<int>(error) : 1;
  }
  if (!trace) {
    std::printf("%llu\n", static_cast<unsigned long long>(found.contentLength));
    return 0;
  }
  const PROCESS_MEMORY_COUNTERS atEnd = Memory();
  std::printf("package %lld\ncontent %llu\n", static_cast<long long>(size.QuadPart),
              static_cast<unsigned long long>(found.contentLength));
  std::printf("content_bytes_taken %llu\n", sink.taken);
  std::printf("content_bytes_to_crypt32 %llu\nmessage_updates %u\n", g_contentBytes, g_updates);
  std::printf("working_set_start %lu\npeak_end %lu\nworking_set_end %lu\n",
              static_cast<unsigned long>(atStart.WorkingSetSize), static_cast<unsigned long>(atEnd.PeakWorkingSetSize),
              static_cast<unsigned long>(atEnd.WorkingSetSize));
  return 0;
}
