#include "support/install_support.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/scoped_handle.h"
#include "support/wine_support.h"

namespace test {

// Keeps what follows the first " [" of a line, so "12:00 [info] DONE" becomes "[info] DONE". A
// line without that marker is left out.
std::vector<std::wstring> LogEntries(const std::wstring& logPath) {
  std::vector<std::wstring> entries;
  const std::optional<std::string> bytes = ReadFileBytes(logPath);
  if (!bytes) return entries;
  std::wstring text;
  // Joins two bytes, low byte first, into one UTF-16 unit: 0x41 0x00 gives L'A'. The bound i + 1
  // leaves out an odd last byte instead of reading past the end.
  for (size_t i = 0; i + 1 < bytes->size(); i += 2)
    text.push_back(static_cast<wchar_t>(static_cast<unsigned char>((*bytes)[i]) |
                                        static_cast<unsigned char>((*bytes)[i + 1]) << 8));
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(L"\r\n", start);
    // A last line without a line break still counts; start then lands past the end of the text and
    // the loop stops.
    if (end == std::wstring::npos) end = text.size();
    const std::wstring line = text.substr(start, end - start);
    const size_t level = line.find(L" [");
    if (level != std::wstring::npos) entries.push_back(line.substr(level + 1));
    start = end + 2;
  }
  return entries;
}

namespace {

ScopedServiceHandle OpenManager() {
  return ScopedServiceHandle(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
}

// Flattens a list in which each entry ends in a zero and an empty entry ends the list: "A\0B\0\0"
// becomes "A|B". A null or empty list gives an empty string.
std::wstring MultiString(const wchar_t* list) {
  std::wstring joined;
  for (const wchar_t* entry = list; entry && *entry; entry += wcslen(entry) + 1) {
    if (!joined.empty()) joined += L"|";
    joined += entry;
  }
  return joined;
}

}  // namespace

// The manager and service handles close on every return path. A service that cannot be opened is a
// plain empty result, while a query that fails on an open service is also a test failure.
std::optional<ServiceRegistration> QueryRegistration(const std::wstring& serviceName) {
  const ScopedServiceHandle manager = OpenManager();
  const ScopedServiceHandle service(OpenServiceW(manager.Get(), serviceName.c_str(), SERVICE_QUERY_CONFIG));
  if (!service) return std::nullopt;
  std::vector<BYTE> buffer(8192);
  DWORD needed = 0;
  // The string pointers in config point into buffer, so the texts are copied into registration
  // while buffer is still alive.
  auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
  if (!QueryServiceConfigW(service.Get(), config, static_cast<DWORD>(buffer.size()), &needed)) {
    ADD_FAILURE() << "QueryServiceConfigW: " << GetLastError();
    return std::nullopt;
  }
  ServiceRegistration registration;
  registration.type = config->dwServiceType;
  registration.startType = config->dwStartType;
  registration.errorControl = config->dwErrorControl;
  registration.binaryPath = config->lpBinaryPathName ? config->lpBinaryPathName : L"";
  registration.account = config->lpServiceStartName ? config->lpServiceStartName : L"";
  registration.displayName = config->lpDisplayName ? config->lpDisplayName : L"";
  registration.loadOrderGroup = config->lpLoadOrderGroup ? config->lpLoadOrderGroup : L"";
  registration.dependencies = MultiString(config->lpDependencies);
  std::vector<BYTE> described(16384);
  if (!QueryServiceConfig2W(service.Get(), SERVICE_CONFIG_DESCRIPTION, described.data(),
                            static_cast<DWORD>(described.size()), &needed)) {
    ADD_FAILURE() << "QueryServiceConfig2W: " << GetLastError();
    return std::nullopt;
  }
  const auto* description = reinterpret_cast<SERVICE_DESCRIPTIONW*>(described.data());
  registration.description = description->lpDescription ? description->lpDescription : L"";
  return registration;
}

// 0 is none of the SERVICE_* state values, so callers can tell a failed open or query from a real
// state.
DWORD ServiceState(const std::wstring& serviceName) {
  const ScopedServiceHandle manager = OpenManager();
  const ScopedServiceHandle service(OpenServiceW(manager.Get(), serviceName.c_str(), SERVICE_QUERY_STATUS));
  SERVICE_STATUS_PROCESS status = {};
  DWORD needed = 0;
  if (!service || !QueryServiceStatusEx(service.Get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                                        sizeof status, &needed))
    return 0;
  return status.dwCurrentState;
}

// The state is read before the clock, so a service already in the wanted state succeeds even with
// a timeout of 0. Each poll opens the service anew, so no handle stays open during the sleep.
bool WaitForServiceState(const std::wstring& serviceName, DWORD state, DWORD timeoutMs) {
  const DWORD start = GetTickCount();
  while (ServiceState(serviceName) != state) {
    // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 it is
    // 32 ms.
    if (GetTickCount() - start > timeoutMs) return false;
    Sleep(10);
  }
  return true;
}

DWORD OpenServiceError(const std::wstring& serviceName) {
  const ScopedServiceHandle manager = OpenManager();
  const ScopedServiceHandle service(OpenServiceW(manager.Get(), serviceName.c_str(), SERVICE_QUERY_STATUS));
  // The error is read before the two handles close, as their destructors run only after the return
  // value is formed.
  return service ? 0 : GetLastError();
}

bool CreateTestService(const std::wstring& serviceName, const std::wstring& displayName, const std::wstring& binaryPath,
                       DWORD startType) {
  const ScopedServiceHandle manager = OpenManager();
  const ScopedServiceHandle service(CreateServiceW(
      manager.Get(), serviceName.c_str(), displayName.c_str(), SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, startType,
      SERVICE_ERROR_NORMAL, binaryPath.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
  if (!service) ADD_FAILURE() << "CreateServiceW " << Narrow(serviceName) << ": " << GetLastError();
  return service.IsValid();
}

// The inner block closes the start handles before the wait, which opens its own. Both a refused
// start and a service that never reaches SERVICE_RUNNING are test failures.
bool StartTestService(const std::wstring& serviceName) {
  {
    const ScopedServiceHandle manager = OpenManager();
    const ScopedServiceHandle service(OpenServiceW(manager.Get(), serviceName.c_str(), SERVICE_START));
    if (!service || !StartServiceW(service.Get(), 0, nullptr)) {
      ADD_FAILURE() << "StartServiceW " << Narrow(serviceName) << ": " << GetLastError();
      return false;
    }
  }
  const bool running = WaitForServiceState(serviceName, SERVICE_RUNNING);
  EXPECT_TRUE(running) << Narrow(serviceName) << " does not run";
  return running;
}

// Does nothing for a service that cannot be opened, so it can serve as cleanup before and after a
// test.
void RemoveService(const std::wstring& serviceName) {
  {
    const ScopedServiceHandle manager = OpenManager();
    const ScopedServiceHandle service(OpenServiceW(manager.Get(), serviceName.c_str(), SERVICE_ALL_ACCESS));
    if (!service) return;
    SERVICE_STATUS status = {};
    // The result is ignored because a service that is already stopped refuses the control, and it
    // must be deleted all the same.
    ControlService(service.Get(), SERVICE_CONTROL_STOP, &status);
    // This only marks the service. The manager removes it once it has stopped and its handles are
    // closed, so the block must end before the polling below.
    DeleteService(service.Get());
  }
  // Any answer other than "does not exist", including a successful open, means the service is
  // still there; polling goes on for up to 10 seconds and the check after it reports the outcome.
  const DWORD start = GetTickCount();
  while (OpenServiceError(serviceName) != ERROR_SERVICE_DOES_NOT_EXIST && GetTickCount() - start < 10000) Sleep(10);
  EXPECT_EQ(OpenServiceError(serviceName), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST)) << Narrow(serviceName);
}

// True says only that the mark was set. The service must be stopped beforehand, since a running
// one stays registered until it ends, whatever handles are open.
bool DeleteAndCloseOwnHandle(const std::wstring& serviceName) {
  const ScopedServiceHandle manager = OpenManager();
  const ScopedServiceHandle service(OpenServiceW(manager.Get(), serviceName.c_str(), DELETE));
  return service && DeleteService(service.Get());
}

std::wstring TestServiceProgram() { return WindowsPathOf(UnixEnv("PLUVO_TEST_SERVICE")); }

namespace {

constexpr wchar_t kSchedulerClassKey[] =
    L"Software\\Classes\\CLSID\\{0F87369F-A4E5-4CFC-BD3E-73E6154572DD}\\InprocServer32";

std::wstring ReadClassValue(const wchar_t* name) {
  wchar_t value[MAX_PATH] = {};
  DWORD size = sizeof value - sizeof(wchar_t);
  if (RegGetValueW(HKEY_LOCAL_MACHINE, kSchedulerClassKey, name, RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS)
    return L"";
  return value;
}

// Returns nothing because ASSERT_EQ leaves the function with a plain return; after a failed step
// the later values are not written.
void WriteClassValues(const std::wstring& server, const std::wstring& threading) {
  ScopedRegKey key;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSchedulerClassKey, 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_32KEY,
                            nullptr, key.Receive(), nullptr),
            ERROR_SUCCESS);
  // The size of a REG_SZ value is in bytes and includes the terminating zero: L"Both" takes (4 +
  // 1) * 2 = 10.
  auto bytes = [](const std::wstring& text) { return static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)); };
  ASSERT_EQ(RegSetValueExW(key.Get(), nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(server.c_str()), bytes(server)),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key.Get(), L"ThreadingModel", 0, REG_SZ, reinterpret_cast<const BYTE*>(threading.c_str()),
                           bytes(threading)),
            ERROR_SUCCESS);
}

// A final line break adds no empty line: "a\nb\n" gives two lines. Empty lines in between are
// kept, and a missing file gives none.
std::vector<std::wstring> ReadLines(const std::wstring& path) {
  std::vector<std::wstring> lines;
  const std::optional<std::string> bytes = ReadFileBytes(path);
  if (!bytes) return lines;
  size_t start = 0;
  while (start < bytes->size()) {
    size_t end = bytes->find('\n', start);
    if (end == std::string::npos) end = bytes->size();
    lines.push_back(Widen(bytes->substr(start, end - start)));
    start = end + 1;
  }
  return lines;
}

}  // namespace

// Keep one object alive at a time: the class registration and the environment variables are
// shared, and destroying a second object would clear the folder setting the first relies on.
TaskServiceDouble::TaskServiceDouble() {
  wchar_t base[MAX_PATH];
  GetTempPathW(MAX_PATH, base);
  static unsigned counter = 0;
  // The process id keeps parallel test programs apart, and the counter keeps apart the objects of
  // one process.
  folder_ = std::wstring(base) + L"pluvo-task-double-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
            std::to_wstring(++counter);
  EXPECT_TRUE(CreateFolders(folder_));
  // Both values must be saved before WriteClassValues overwrites them, since the destructor writes
  // them back.
  savedServer_ = ReadClassValue(nullptr);
  savedThreading_ = ReadClassValue(L"ThreadingModel");
  const std::string dll = UnixEnv("PLUVO_TASK_DOUBLE");
  EXPECT_FALSE(dll.empty()) << "PLUVO_TASK_DOUBLE names the double's DLL";
  WriteClassValues(WindowsPathOf(dll), L"Both");
  SetEnvironmentVariableW(L"PLUVO_TASK_DOUBLE_DIR", folder_.c_str());
  // Clears a failure that the process may have inherited, so every double starts with no failing
  // call.
  SetEnvironmentVariableW(L"PLUVO_TASK_DOUBLE_FAIL", nullptr);
}

TaskServiceDouble::~TaskServiceDouble() {
  SetEnvironmentVariableW(L"PLUVO_TASK_DOUBLE_DIR", nullptr);
  SetEnvironmentVariableW(L"PLUVO_TASK_DOUBLE_FAIL", nullptr);
  SetEnvironmentVariableW(L"PLUVO_TASK_DOUBLE_ERROR", nullptr);
  WriteClassValues(savedServer_, savedThreading_);
  RemoveTree(folder_);
}

// An empty call removes the variable rather than setting it to an empty text. A program that is
// already running has its own copy of the environment and does not see the change.
void TaskServiceDouble::Fail(const std::wstring& call, DWORD lastError) {
  SetEnvironmentVariableW(L"PLUVO_TASK_DOUBLE_FAIL", call.empty() ? nullptr : call.c_str());
  SetEnvironmentVariableW(L"PLUVO_TASK_DOUBLE_ERROR", std::to_wstring(lastError).c_str());
}

std::vector<std::wstring> TaskServiceDouble::Record() const { return ReadLines(folder_ + L"\\calls.txt"); }

// Drops the lines that start with '+' or '-', which UnreleasedObjects counts instead.
std::vector<std::wstring> TaskServiceDouble::Calls() const {
  std::vector<std::wstring> calls;
  for (const std::wstring& line : Record())
    if (!line.empty() && line[0] != L'+' && line[0] != L'-') calls.push_back(line);
  return calls;
}

// Creations recorded before this are forgotten, so an object released afterwards shows up in
// UnreleasedObjects as a mismatch.
void TaskServiceDouble::ClearRecord() { DeleteFileW((folder_ + L"\\calls.txt").c_str()); }

std::vector<std::wstring> TaskServiceDouble::UnreleasedObjects() const {
  std::map<std::wstring, std::pair<int, int>> counts;
  for (const std::wstring& line : Record()) {
    if (line.empty()) continue;
    if (line[0] == L'+') ++counts[line.substr(1)].first;
    if (line[0] == L'-') ++counts[line.substr(1)].second;
  }
  std::vector<std::wstring> unreleased;
  for (const auto& [kind, count] : counts)
    if (count.first != count.second)
      unreleased.push_back(kind + L": " + std::to_wstring(count.first) + L" created, " + std::to_wstring(count.second) +
                           L" released");
  return unreleased;
}

std::map<std::wstring, std::wstring> TaskServiceDouble::Store() const {
  std::map<std::wstring, std::wstring> values;
  for (const std::wstring& line : ReadLines(folder_ + L"\\store.txt")) {
    const size_t equals = line.find(L'=');
    // Splits at the first '=', so a value may contain more of them: "a=b=c" stores "b=c" under
    // "a".
    if (equals != std::wstring::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return values;
}

// Writes the format that Store reads. A key must not contain '=' and neither part a line break, or
// the values read back differ.
void TaskServiceDouble::WriteStore(const std::map<std::wstring, std::wstring>& values) {
  std::string bytes;
  for (const auto& [key, value] : values) bytes += Narrow(key + L"=" + value) + "\n";
  EXPECT_TRUE(WriteFileBytes(folder_ + L"\\store.txt", bytes));
}

// Tells a store without values from no store at all, which both give an empty map from Store.
bool TaskServiceDouble::HasStore() const { return FileExists(folder_ + L"\\store.txt"); }

namespace {

// The language ids whose string blocks are overwritten; a language of the executable that is not
// listed here would keep its texts.
constexpr WORD kLanguages[] = {0x001D, 0x0404, 0x0405, 0x0407, 0x0409, 0x040C, 0x0410, 0x0411,
                               0x0412, 0x0413, 0x0415, 0x0416, 0x0419, 0x041F, 0x0804, 0x0C0A};

}  // namespace

// Works on a copy, so the product file stays as it is. The folder must exist, and an earlier copy
// in it is overwritten.
std::wstring ProductWithoutTexts(const std::wstring& folder, const std::vector<unsigned>& ids) {
  const std::wstring copy = folder + L"\\PluvoPlayerUpdateService.exe";
  EXPECT_TRUE(CopyFileW(ProductExe().c_str(), copy.c_str(), FALSE)) << GetLastError();
  HANDLE update = BeginUpdateResourceW(copy.c_str(), FALSE);
  EXPECT_NE(update, nullptr) << GetLastError();
  // Wine's UpdateResourceW does not delete; a block of sixteen empty entries leaves
  // every id in it without text.
  const WORD emptyBlock[16] = {};
  // Strings are stored in blocks of 16, numbered from 1: id 100 lies in block 100 / 16 + 1 = 7, so
  // ids 96 to 111 all lose their text. Two ids of one block just write it twice.
  for (unsigned id : ids)
    for (WORD language : kLanguages)
      EXPECT_TRUE(UpdateResourceW(update, RT_STRING, MAKEINTRESOURCEW(id / 16 + 1), language,
                                  const_cast<WORD*>(emptyBlock), sizeof emptyBlock));
  // The replaced blocks reach the file only here; FALSE means the changes are written, not
  // discarded.
  EXPECT_TRUE(EndUpdateResourceW(update, FALSE)) << GetLastError();
  return copy;
}

std::wstring ProductText(unsigned id) {
  const ScopedModule module(LoadLibraryExW(ProductExe().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
  const wchar_t* text = nullptr;
  // With a buffer size of 0, LoadStringW stores a pointer to the text inside the module. That text
  // has no terminating zero, so the length is needed, and it is copied before the module is
  // released.
  const int length = module ? LoadStringW(module.Get(), id, reinterpret_cast<LPWSTR>(&text), 0) : 0;
  return length > 0 ? std::wstring(text, static_cast<size_t>(length)) : L"";
}

HRESULT CountingComApi::Initialize(void* reserved) const {
  const HRESULT result = ComApi::Initialize(reserved);
  // S_FALSE, given when COM is already initialised on the thread, counts as well because it too
  // needs a matching Uninitialize. A failure does not.
  if (SUCCEEDED(result)) ++initializations_;
  return result;
}

HRESULT CountingComApi::InitializeEx(void* reserved, DWORD model) const {
  const HRESULT result = ComApi::InitializeEx(reserved, model);
  if (SUCCEEDED(result)) ++initializations_;
  return result;
}

void CountingComApi::Uninitialize() const {
  ++uninitializations_;
  ComApi::Uninitialize();
  // Set after the real call, which could otherwise replace the value.
  SetLastError(kErrorAfterUninitialize);
}

namespace {

HRESULT Refuse() {
  SetLastError(kRefusedComError);
  return E_FAIL;
}

}  // namespace

// A refused call does not reach CountingComApi, so it adds nothing to the count and needs no
// Uninitialize. Refusing Initialize leaves InitializeEx working, and the other way round.
HRESULT RefusingComApi::Initialize(void* reserved) const {
  return refused_ == ComCall::Initialize ? Refuse() : CountingComApi::Initialize(reserved);
}

HRESULT RefusingComApi::InitializeEx(void* reserved, DWORD model) const {
  return refused_ == ComCall::InitializeEx ? Refuse() : CountingComApi::InitializeEx(reserved, model);
}

HRESULT RefusingComApi::InitializeSecurity(PSECURITY_DESCRIPTOR descriptor, LONG authServices,
                                           SOLE_AUTHENTICATION_SERVICE* services, void* reserved1, DWORD authLevel,
                                           DWORD impersonationLevel, void* authList, DWORD capabilities,
                                           void* reserved3) const {
  if (refused_ == ComCall::InitializeSecurity) return Refuse();
  return CountingComApi::InitializeSecurity(descriptor, authServices, services, reserved1, authLevel,
                                            impersonationLevel, authList, capabilities, reserved3);
}

HRESULT RefusingComApi::CreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid,
                                       void** object) const {
  if (refused_ != ComCall::CreateInstance) return CountingComApi::CreateInstance(clsid, outer, context, iid, object);
  // COM callers expect a null pointer after a failed creation, so a stale value is not left for
  // them to release.
  if (object) *object = nullptr;
  return Refuse();
}

}  // namespace test
