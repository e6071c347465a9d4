#pragma once

// Helpers of the tests of the service registration and the scheduled task: the install
// log as entries, the registration as the service manager reports it, services that
// the tests start and stop, the Task Scheduler 2.0 test double, and copies of the
// executable without a string resource.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/com_api.h"
#include "platform/win.h"

namespace test {

// The entries of an install log file as "[level] MESSAGE" (timestamps dropped), in order;
// empty when the file does not exist.
std::vector<std::wstring> LogEntries(const std::wstring& logPath);

// A service's registration as QueryServiceConfigW and QueryServiceConfig2W report it.
struct ServiceRegistration {
  DWORD type = 0;
  DWORD startType = 0;
  DWORD errorControl = 0;
  std::wstring binaryPath;
  std::wstring account;
  std::wstring displayName;
  std::wstring description;
  std::wstring loadOrderGroup;
  std::wstring dependencies;  // the double-zero-terminated list with '|' between entries
};
// Nothing when the service cannot be opened.
std::optional<ServiceRegistration> QueryRegistration(const std::wstring& serviceName);
// The service's current state (SERVICE_RUNNING, ...), 0 when it cannot be opened.
DWORD ServiceState(const std::wstring& serviceName);
// Polls every 10 ms until the state is reached; false after timeoutMs.
bool WaitForServiceState(const std::wstring& serviceName, DWORD state, DWORD timeoutMs = 10000);
// The error OpenServiceW gives for the name (ERROR_SERVICE_DOES_NOT_EXIST once it is
// gone), 0 when it opens.
DWORD OpenServiceError(const std::wstring& serviceName);
// Registers a service directly (own process, LocalSystem); false with a test failure
// when the manager refuses.
bool CreateTestService(const std::wstring& serviceName, const std::wstring& displayName, const std::wstring& binaryPath,
                       DWORD startType = SERVICE_DEMAND_START);
// Starts it and waits until it runs.
bool StartTestService(const std::wstring& serviceName);
// Stops it if it runs and deletes it; waits until the manager has let it go.
void RemoveService(const std::wstring& serviceName);
// Marks the service for deletion with a handle of the test's own and closes that
// handle: it is gone at once exactly when no other handle to it is open, so a
// following OpenServiceError of ERROR_SERVICE_DOES_NOT_EXIST shows that the code under
// test closed every service handle it opened.
bool DeleteAndCloseOwnHandle(const std::wstring& serviceName);
// The test service program (it runs until stopped), as a Windows path.
std::wstring TestServiceProgram();

// The Task Scheduler 2.0 test double (tests/win/doubles/task_service_double.cpp),
// registered in this prefix's 32-bit class registry under the scheduler's class id
// while the object lives, with a fresh folder for its record and store. Programs this
// process starts afterwards inherit the settings.
class TaskServiceDouble {
 public:
  TaskServiceDouble();
  ~TaskServiceDouble();
  TaskServiceDouble(const TaskServiceDouble&) = delete;
  TaskServiceDouble& operator=(const TaskServiceDouble&) = delete;

  // The one call that fails from now on (as recorded), leaving lastError; "" for none.
  void Fail(const std::wstring& call, DWORD lastError = 4242);
  // Every record line so far, and those that are calls (no "+Kind"/"-Kind" lines).
  std::vector<std::wstring> Record() const;
  std::vector<std::wstring> Calls() const;
  void ClearRecord();
  // "Kind: N created, M released" for every kind whose counts differ; empty when every
  // object the program obtained was released.
  std::vector<std::wstring> UnreleasedObjects() const;
  // The registered task's values; empty when none is stored.
  std::map<std::wstring, std::wstring> Store() const;
  void WriteStore(const std::map<std::wstring, std::wstring>& values);
  bool HasStore() const;

 private:
  std::wstring folder_;
  std::wstring savedServer_;
  std::wstring savedThreading_;
};

// A copy of the product executable in folder whose string blocks holding the given
// resource ids are replaced, in every language, by blocks of empty entries; its path.
std::wstring ProductWithoutTexts(const std::wstring& folder, const std::vector<unsigned>& ids);

// The executable's string resource id in US English, read from the product file.
std::wstring ProductText(unsigned id);

// The COM library calls of the task operations, real but counted: successful
// initialisations and uninitialisations. Each uninitialisation leaves the last error
// kErrorAfterUninitialize, so that a log entry shows whether its error was read before
// or after it.
constexpr DWORD kErrorAfterUninitialize = 7777;
class CountingComApi : public ComApi {
 public:
  HRESULT Initialize(void* reserved) const override;
  HRESULT InitializeEx(void* reserved, DWORD model) const override;
  void Uninitialize() const override;

  int Initializations() const { return initializations_; }
  int Uninitializations() const { return uninitializations_; }

 private:
  mutable int initializations_ = 0;
  mutable int uninitializations_ = 0;
};

// The COM library calls a RefusingComApi refuses.
enum class ComCall { Initialize, InitializeEx, InitializeSecurity, CreateInstance };

// Counted as CountingComApi, but every call of the one named fails with E_FAIL and leaves
// the last error kRefusedComError.
constexpr DWORD kRefusedComError = 31;
class RefusingComApi : public CountingComApi {
 public:
  explicit RefusingComApi(ComCall refused) : refused_(refused) {}

  HRESULT Initialize(void* reserved) const override;
  HRESULT InitializeEx(void* reserved, DWORD model) const override;
  HRESULT InitializeSecurity(PSECURITY_DESCRIPTOR descriptor, LONG authServices, SOLE_AUTHENTICATION_SERVICE* services,
                             void* reserved1, DWORD authLevel, DWORD impersonationLevel, void* authList,
                             DWORD capabilities, void* reserved3) const override;
  HRESULT CreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** object) const override;

 private:
  ComCall refused_;
};

}  // namespace test
