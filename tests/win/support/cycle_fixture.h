#pragma once
// Tests that run the service's update cycle for real: the executable installed with
// "-install" once per suite, started as the hourly task starts it (without arguments, so
// it has the service started), one cycle in Wine's service manager against the local
// update server, and its outcome read back from the registry, pps.cfg, the server's
// request log, the service's install log and what the test installer recorded.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/update_server.h"

namespace test {

class ServiceCycleTest : public UpdateServerTest {
 public:
  using Entries = std::vector<std::wstring>;

  static const std::wstring kService;
  static const std::wstring kStateKey;
  static const std::wstring kSystemConfig;  // syswow64 for 32-bit programs
  // The service's current directory is the Windows folder: its log and the installer lie there.
  static const std::wstring kServiceFolder;
  static const std::wstring kServiceLog;
  static const std::wstring kInstaller;
  static const std::wstring kInstallerRuns;

 protected:
  static void SetUpTestSuite();
  // No player installed, no schedule state, no log, installer or installer record; the
  // silent mode with verbose logging and the document host at the test server.
  void SetUp() override;

  void WriteConfig(bool silent);
  static std::wstring PlayerKey(const wchar_t* variant);
  // The variant's installed version, with a player file that does not exist.
  static void Install(const wchar_t* variant, const wchar_t* version);

  // What the hourly task does: the program without arguments, from a folder of its
  // own; then the wait for the service's cycle to end. The task run's own log is kept.
  void RunAsTheTask();

  // The service log's entries from the cycle's start to its end.
  Entries Cycle() const;
  bool CycleLogged(const std::wstring& entry) const;
  std::wstring CycleEntryStartingWith(const std::wstring& prefix) const;

  static std::optional<std::string> State(const wchar_t* name);
  // "LastUpdateCheck" read directly (reg.exe prints REG_QWORD values as "(null)").
  static std::optional<uint64_t> LastUpdateCheck();
  // The 64-bit file time now, as Windows counts it.
  static uint64_t Now();
  // What the test installer recorded, once it has run (it is not ours to wait on);
  // empty when it did not run.
  static std::string InstallerRuns();

  Entries serviceLog_;
  Entries taskLog_;
};

}  // namespace test
