#include "platform/service_manager_api.h"

SC_HANDLE ServiceManagerApi::OpenManager(const wchar_t* machine, const wchar_t* database, DWORD access) const {
  return ::OpenSCManagerW(machine, database, access);
}

SC_HANDLE ServiceManagerApi::Open(SC_HANDLE manager, const wchar_t* name, DWORD access) const {
  return ::OpenServiceW(manager, name, access);
}

SC_HANDLE ServiceManagerApi::Create(SC_HANDLE manager, const wchar_t* name, const wchar_t* displayName, DWORD access,
                                    DWORD serviceType, DWORD startType, DWORD errorControl, const wchar_t* binaryPath,
                                    const wchar_t* loadOrderGroup, DWORD* tagId, const wchar_t* dependencies,
                                    const wchar_t* account, const wchar_t* password) const {
  return ::CreateServiceW(manager, name, displayName, access, serviceType, startType, errorControl, binaryPath,
                          loadOrderGroup, tagId, dependencies, account, password);
}

BOOL ServiceManagerApi::Start(SC_HANDLE service, DWORD argumentCount, const char** arguments) const {
  // The ANSI variant, unlike the wide calls around it, because the arguments are char strings.
  return ::StartServiceA(service, argumentCount, arguments);
}

BOOL ServiceManagerApi::Control(SC_HANDLE service, DWORD control, SERVICE_STATUS* status) const {
  return ::ControlService(service, control, status);
}

// Windows only marks the service for deletion here; the entry goes once the service has stopped
// and its open handles are closed.
BOOL ServiceManagerApi::Delete(SC_HANDLE service) const { return ::DeleteService(service); }

BOOL ServiceManagerApi::ChangeConfig(SC_HANDLE service, DWORD serviceType, DWORD startType, DWORD errorControl,
                                     const wchar_t* binaryPath, const wchar_t* loadOrderGroup, DWORD* tagId,
                                     const wchar_t* dependencies, const wchar_t* account, const wchar_t* password,
                                     const wchar_t* displayName) const {
  // A null string or SERVICE_NO_CHANGE leaves that setting as it is, so one field can be changed
  // alone.
  return ::ChangeServiceConfigW(service, serviceType, startType, errorControl, binaryPath, loadOrderGroup, tagId,
                                dependencies, account, password, displayName);
}

BOOL ServiceManagerApi::ChangeConfig2(SC_HANDLE service, DWORD infoLevel, void* info) const {
  // The info level decides which structure info must point to; the void pointer lets a mismatch
  // compile.
  return ::ChangeServiceConfig2W(service, infoLevel, info);
}

const ServiceManagerApi& RealServiceManagerApi() {
  // Built once on first use and shared; callers must not delete it.
  static const ServiceManagerApi api;
  return api;
}
