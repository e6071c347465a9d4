// The floor the program's own HTTP code is compared with: WinHTTP called directly, with
// nothing around it.
//   bench_winhttp.exe none                      starts and ends (the cost of a process)
//   bench_winhttp.exe https HOST PATH...        one session and one connection, the
//                                               documents fetched one after the other over
//                                               TLS on port 443, each body kept in memory
//   bench_winhttp.exe https-each HOST PATH...   the same with a session and a connection
//                                               of its own for every document
//   bench_winhttp.exe http HOST PATH            the body read over port 80 into one
//                                               reused buffer and dropped
//   bench_winhttp.exe http-file HOST PATH FILE  the same, each piece written to FILE
//   bench_winhttp.exe http-large HOST PATH      the body read over port 80 asking for
//                                               1 MiB per WinHttpReadData, without asking
//                                               what is available: what WinHTTP can hand
//                                               out at most
//   bench_winhttp.exe root-store                opens the system's Root certificate store
//                                               and closes it (what the first TLS
//                                               connection of a process makes Wine do)
// Prints the body's length, then one line "queries Q largest_available A reads R
// largest_read L": the WinHTTP calls of the body loop and the largest sizes they gave.
// Exit code 0 when every body was read, else the Windows error of the failed call.
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "platform/scoped_handle.h"
#include "platform/win.h"
#include <wincrypt.h>
#include <winhttp.h>

namespace {

constexpr DWORD kLargePiece = 1 << 20;

struct Calls {
  unsigned long queries = 0, largestAvailable = 0, reads = 0, largestRead = 0;
};

int Fail(const char* what) {
  const DWORD error = GetLastError();
  std::fprintf(stderr, "%s failed: %lu\n", what, error);
  return error ? static_cast<int>(error) : 1;
}

// One GET on connection; the body's length in total.
int Get(HINTERNET connection, const wchar_t* path, bool secure, bool keep, bool large, HANDLE file,
        unsigned long long& total, Calls& calls) {
  ScopedInternetHandle request(
      WinHttpOpenRequest(connection, L"GET", path, nullptr, nullptr, nullptr, secure ? WINHTTP_FLAG_SECURE : 0));
  if (!request) return Fail("WinHttpOpenRequest");
  if (!WinHttpSendRequest(request.Get(), nullptr, 0, nullptr, 0, 0, 0)) return Fail("WinHttpSendRequest");
  if (!WinHttpReceiveResponse(request.Get(), nullptr)) return Fail("WinHttpReceiveResponse");
  std::vector<char> buffer(large ? kLargePiece : 1 << 16);
  std::string body;
  for (;;) {
    DWORD wanted = kLargePiece;
    if (!large) {
      DWORD available = 0;
      if (!WinHttpQueryDataAvailable(request.Get(), &available)) return Fail("WinHttpQueryDataAvailable");
      ++calls.queries;
      if (available > calls.largestAvailable) calls.largestAvailable = available;
      if (available == 0) break;
      if (available > buffer.size()) buffer.resize(available);
      wanted = available;
    }
    DWORD read = 0;
    if (!WinHttpReadData(request.Get(), buffer.data(), wanted, &read)) return Fail("WinHttpReadData");
    ++calls.reads;
    if (read > calls.largestRead) calls.largestRead = read;
    if (large && read == 0) break;
    if (keep) body.append(buffer.data(), read);
    DWORD written = 0;
    if (file && !WriteFile(file, buffer.data(), read, &written, nullptr)) return Fail("WriteFile");
    total += read;
  }
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2 || std::wcscmp(argv[1], L"none") == 0) return 0;
  if (std::wcscmp(argv[1], L"root-store") == 0) {
    HCERTSTORE root = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
    if (!root) return Fail("CertOpenStore");
    CertCloseStore(root, 0);
    return 0;
  }
  if (argc < 4) return 2;
  const bool large = std::wcscmp(argv[1], L"http-large") == 0;
  const bool secure = std::wcsncmp(argv[1], L"https", 5) == 0;
  const bool each = std::wcscmp(argv[1], L"https-each") == 0;
  const bool toFile = std::wcscmp(argv[1], L"http-file") == 0;
  ScopedFileHandle file;
  if (toFile) {
    if (argc < 5) return 2;
    file.Reset(CreateFileW(argv[4], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return Fail("CreateFileW");
    argc = 4;
  }
  unsigned long long total = 0;
  Calls calls;
  ScopedInternetHandle session, connection;
  for (int i = 3; i < argc; ++i) {
    if (!session || each) {
      connection.Reset();
      session.Reset(WinHttpOpen(L"Pluvo bench", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, nullptr, nullptr, 0));
      if (!session) return Fail("WinHttpOpen");
      connection.Reset(WinHttpConnect(session.Get(), argv[2], secure ? 443 : 80, 0));
      if (!connection) return Fail("WinHttpConnect");
    }
    if (const int rc =
            Get(connection.Get(), argv[i], secure, secure, large, toFile ? file.Get() : nullptr, total, calls)) {
      return rc;
    }
  }
  std::printf("%llu\nqueries %lu largest_available %lu reads %lu largest_read %lu\n", total, calls.queries,
              calls.largestAvailable, calls.reads, calls.largestRead);
  return 0;
}
