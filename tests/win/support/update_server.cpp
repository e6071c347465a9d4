#include "support/update_server.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <vector>

#include "config/service_settings.h"
#include "platform/scoped_handle.h"
#include <winhttp.h>

namespace test {
namespace {

// The polling loops count only their 50 ms sleeps against these limits, so the time spent looking
// at the file comes on top. The start limit allows 30000 / 50 = 600 looks at the ready file.
constexpr DWORD kStartTimeoutMs = 30000;
constexpr DWORD kStopTimeoutMs = 10000;
constexpr int kLifetimeSeconds = 1200;  // longer than any test program runs

const char* FaultName(Fault fault) {
  switch (fault) {
    case Fault::None:
      return "none";
    case Fault::Status:
      return "status";
    case Fault::Empty:
      return "empty";
    case Fault::Chunked:
      return "chunked";
    case Fault::Nul:
      return "nul";
    case Fault::Drop:
      return "drop";
    case Fault::Stall:
      return "stall";
    case Fault::Trickle:
      return "trickle";
    case Fault::Pause:
      return "pause";
    case Fault::Size:
      return "size";
  }
  return "none";
}

// The Unix process id of this prefix's wineserver. Wine's server opens files on behalf
// of its clients, so "/proc/self" read through Wine names the server; 0 when that does
// not hold.
int WineServerPid() {
  // The text starts like "123 (wineserver) S", so atoi reads 123 and stops at the space. Leaving
  // out the closing parenthesis also accepts longer names that begin the same way.
  const std::optional<std::string> stat = ReadFileBytes(L"Z:\\proc\\self\\stat");
  if (!stat || stat->find("(wineserver") == std::string::npos) return 0;
  return std::atoi(stat->c_str());
}

// Nothing is escaped here, so the text must hold no quote and must not end in a backslash.
std::wstring Quoted(const std::string& text) { return L"\"" + Widen(text) + L"\""; }

}  // namespace

std::string UnixPathOf(const std::wstring& windowsPath) {
  using Convert = char*(__cdecl*)(const wchar_t*);
  // Only Wine's kernel32 exports this function, so it is looked up at run time; elsewhere the
  // lookup gives null and the result is empty.
  const auto convert = reinterpret_cast<Convert>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (!convert) return {};
  char* unixPath = convert(windowsPath.c_str());
  if (!unixPath) return {};
  std::string result = unixPath;
  // Wine allocates the name on the process heap and leaves freeing it to the caller, hence the
  // copy first.
  HeapFree(GetProcessHeap(), 0, unixPath);
  return result;
}

UpdateServer::UpdateServer() : root_(folder_ / L"documents"), stateDir_(folder_ / L"state") {
  if (!CreateFolders(root_) || !CreateFolders(stateDir_)) {
    ADD_FAILURE() << "cannot make the server's folders in " << Narrow(folder_.Path());
    return;
  }
  const std::string script = UnixEnv("PLUVO_SOURCE_DIR") + "/tests/server/update_server.py";
  std::wstring line = L"python3 " + Quoted(script) + L" --root " + Quoted(UnixPathOf(root_)) + L" --ca-dir " +
                      Quoted(UnixEnv("PLUVO_TLS_CA_DIR")) + L" --state-dir " + Quoted(UnixPathOf(stateDir_)) +
                      L" --lifetime " + std::to_wstring(kLifetimeSeconds);
  if (const int pid = WineServerPid()) line += L" --watch-pid " + std::to_wstring(pid);

  // Wine runs a Linux program detached (no process handle comes back); the ready file
  // says when it listens, and where.
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  std::vector<wchar_t> mutableLine(line.begin(), line.end());
  mutableLine.push_back(L'\0');
  if (!CreateProcessW(L"/usr/bin/python3", mutableLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    ADD_FAILURE() << "cannot start the update server: " << GetLastError();
    return;
  }
  ScopedKernelHandle processHandle(process.hProcess), threadHandle(process.hThread);

  const std::wstring readyFile = stateDir_ + L"\\ready";
  for (DWORD waited = 0; waited < kStartTimeoutMs; waited += 50) {
    if (const std::optional<std::string> ready = ReadFileBytes(readyFile); ready && !ready->empty()) {
      std::istringstream fields(*ready);
      std::string address;
      unsigned port = 0;
      fields >> address >> port;
      address_ = Widen(address);
      controlPort_ = static_cast<unsigned short>(port);
      return;
    }
    Sleep(50);
  }
  ADD_FAILURE() << "the update server did not report ready within " << kStartTimeoutMs << " ms";
}

UpdateServer::~UpdateServer() {
  // A server that never reported ready has no known control port, so no stop request is sent.
  if (!Running()) return;
  Control(L"POST", L"/stop");
  // Wait for it to let go of its ports and files before the folder is removed.
  for (DWORD waited = 0; waited < kStopTimeoutMs && FileExists(stateDir_ + L"\\ready"); waited += 50) Sleep(50);
}

void UpdateServer::Put(const std::string& serverPath, const std::string& bytes) {
  std::wstring path = root_;
  // "/pub/a.xml" becomes root_ followed by "\pub\a.xml", so serverPath must begin with a slash.
  // The cast through unsigned char keeps bytes above 127 from being sign-extended.
  for (char c : serverPath) path.push_back(c == '/' ? L'\\' : static_cast<wchar_t>(static_cast<unsigned char>(c)));
  const size_t folderEnd = path.rfind(L'\\');
  ASSERT_TRUE(CreateFolders(path.substr(0, folderEnd))) << serverPath;
  ASSERT_TRUE(WriteFileBytes(path, bytes)) << serverPath;
}

void UpdateServer::SetFault(const std::string& serverPath, Fault fault, const std::string& arg, int count) {
  EXPECT_EQ(
      Control(L"POST", L"/fault", serverPath + "\t" + FaultName(fault) + "\t" + arg + "\t" + std::to_string(count)),
      "ok\n");
}

std::vector<ServerRequest> UpdateServer::Requests() {
  std::vector<ServerRequest> requests;
  std::istringstream lines(Control(L"GET", L"/log"));
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> fields;
    size_t start = 0;
    // Splitting at each tab keeps empty fields in place and leaves spaces inside a user agent
    // alone.
    for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
      fields.push_back(line.substr(start, tab - start));
    fields.push_back(line.substr(start));
    // Pads a short line with empty strings, so the five indexes below exist.
    fields.resize(5);
    requests.push_back({fields[0], fields[1], fields[2], fields[3], fields[4]});
  }
  return requests;
}

std::vector<std::string> UpdateServer::RequestedPaths() {
  std::vector<std::string> paths;
  for (const ServerRequest& request : Requests()) paths.push_back(request.path);
  return paths;
}

void UpdateServer::ClearRequests() { EXPECT_EQ(Control(L"POST", L"/clear"), "ok\n"); }
// Control requests use a port other than 443 and 80, so Listen can still reach the server
// afterwards.
void UpdateServer::StopListening() { EXPECT_EQ(Control(L"POST", L"/offline"), "ok\n"); }
void UpdateServer::Listen() { EXPECT_EQ(Control(L"POST", L"/online"), "ok\n"); }

// One plain-HTTP exchange with the control port; the reply's body, empty on failure.
std::string UpdateServer::Control(const wchar_t* verb, const wchar_t* path, const std::string& body) {
  if (!Running()) {
    ADD_FAILURE() << "the update server is not running";
    return {};
  }
  ScopedInternetHandle session(WinHttpOpen(L"update-server-control", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                           WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  ScopedInternetHandle connection(session ? WinHttpConnect(session.Get(), address_.c_str(), controlPort_, 0) : nullptr);
  ScopedInternetHandle request(connection ? WinHttpOpenRequest(connection.Get(), verb, path, nullptr,
                                                               WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, 0)
                                          : nullptr);
  std::string data = body;
  if (!request ||
      !WinHttpSendRequest(request.Get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, data.empty() ? nullptr : data.data(),
                          static_cast<DWORD>(data.size()), static_cast<DWORD>(data.size()), 0) ||
      !WinHttpReceiveResponse(request.Get(), nullptr)) {
    ADD_FAILURE() << "control request " << Narrow(path) << " failed: " << GetLastError();
    return {};
  }
  std::string reply;
  char buffer[8192];
  DWORD got = 0;
  while (WinHttpReadData(request.Get(), buffer, sizeof buffer, &got) && got > 0) reply.append(buffer, got);
  return reply;
}

UpdateServer* UpdateServerTest::server_ = nullptr;

// A failed start still leaves an object here; SetUp finds out through Running().
void UpdateServerTest::SetUpTestSuite() { server_ = new UpdateServer(); }

void UpdateServerTest::TearDownTestSuite() {
  delete server_;
  server_ = nullptr;
}

void UpdateServerTest::SetUp() {
  ASSERT_TRUE(server_->Running());
  savedDocumentHost_ = Settings().documentHost;
  savedInstallerHost_ = Settings().installerHost;
  Settings().documentHost = server_->Address();
  Settings().installerHost = server_->Address();
}

void UpdateServerTest::TearDown() {
  Settings().documentHost = savedDocumentHost_;
  Settings().installerHost = savedInstallerHost_;
}

}  // namespace test
