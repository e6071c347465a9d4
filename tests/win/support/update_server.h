#pragma once

// The local update server of the Windows tests: tests/server/update_server.py started as
// a Linux process from inside Wine, on a loopback address of its own (127.x.y.z, free
// ports 443, 80 and a control port), with a certificate issued for that address by the
// build's test CA, which the test prefix trusts. It serves the files of its document
// folder by their server paths, records every request and can misbehave on one path.
//
// The server ends when the object is destroyed, and on its own when the prefix's
// wineserver is gone (the test run is over, also after a crash), when its document
// folder disappears, or after a bounded lifetime.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/wine_support.h"

namespace test {

struct ServerRequest {
  std::string method;
  std::string path;  // as requested, with any query
  std::string userAgent;
  std::string host;    // the Host header
  std::string scheme;  // "https" (port 443) or "http" (port 80)
};

// How a path misbehaves; see tests/server/update_server.py for the meaning of arg.
enum class Fault {
  None,
  Status,   // arg "404" or "500": an HTML error page with that status
  Empty,    // 200 with an empty body
  Chunked,  // arg N: the body in N chunks, 200 ms apart
  Nul,      // arg OFFSET: a zero byte inserted into the body there
  Drop,     // arg BYTES: only that much of the announced body, then the connection closes
  Stall,    // arg SECONDS (at most 30): waits before answering normally
  Trickle,  // arg SECONDS: the announced body one byte every SECONDS
  Pause,    // arg BYTES: that much of the announced body, then nothing (at most 10 minutes)
  Size,     // arg BYTES: a generated body of that many bytes, no document needed
};

class UpdateServer {
 public:
  // Starts the server with an empty document folder of its own; a failed start fails
  // the test (check Running()).
  UpdateServer();
  ~UpdateServer();
  UpdateServer(const UpdateServer&) = delete;
  UpdateServer& operator=(const UpdateServer&) = delete;

  bool Running() const { return !address_.empty(); }
  // "127.x.y.z", usable as host name and for Settings().documentHost.
  const std::wstring& Address() const { return address_; }
  // The Windows path of the document folder.
  const std::wstring& DocumentRoot() const { return root_; }

  // Writes a document under its server path ("/pub/..."), creating its folders.
  void Put(const std::string& serverPath, const std::string& bytes);

  // Makes serverPath misbehave for the next count requests (0: until changed).
  void SetFault(const std::string& serverPath, Fault fault, const std::string& arg = "", int count = 0);
  void ClearFault(const std::string& serverPath) { SetFault(serverPath, Fault::None); }

  // Every request since the start or the last ClearRequests, in arrival order.
  std::vector<ServerRequest> Requests();
  // The paths of those requests alone.
  std::vector<std::string> RequestedPaths();
  void ClearRequests();

  // Closes ports 443 and 80 (nothing listens there then) and opens them again.
  void StopListening();
  void Listen();

 private:
  std::string Control(const wchar_t* verb, const wchar_t* path, const std::string& body = "");

  TempFolder folder_;
  std::wstring root_;
  std::wstring stateDir_;
  std::wstring address_;
  unsigned short controlPort_ = 0;
};

// The Unix path of a Windows path in this prefix (Wine's own mapping); empty when
// there is none.
std::string UnixPathOf(const std::wstring& windowsPath);

// Tests that share one update server per suite. Each test starts with the document and
// the installer host pointed at the server and ends with them restored. Derived fixtures call
// SetUp first and return when it failed (HasFatalFailure).
class UpdateServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;
  void TearDown() override;

  static UpdateServer* server_;

 private:
  std::wstring savedDocumentHost_;
  std::wstring savedInstallerHost_;
};

}  // namespace test
