#pragma once

#include "platform/win.h"

// The Service Control Manager calls of the service registration, each forwarding to
// advapi32. A test derives from it and overrides one member, so that exactly that call
// fails with a chosen error while the others reach the real service manager; a failing
// override sets the thread's last error, as the real call does. Handles are always
// closed with the real CloseServiceHandle. The members are named by what they do (Open,
// Create, Start, ...): several of the Windows functions' names are macros of its headers.
class ServiceManagerApi {
 public:
  virtual ~ServiceManagerApi() = default;
  virtual SC_HANDLE OpenManager(const wchar_t* machine, const wchar_t* database, DWORD access) const;
  virtual SC_HANDLE Open(SC_HANDLE manager, const wchar_t* name, DWORD access) const;
  virtual SC_HANDLE Create(SC_HANDLE manager, const wchar_t* name, const wchar_t* displayName, DWORD access,
                           DWORD serviceType, DWORD startType, DWORD errorControl, const wchar_t* binaryPath,
                           const wchar_t* loadOrderGroup, DWORD* tagId, const wchar_t* dependencies,
                           const wchar_t* account, const wchar_t* password) const;
  virtual BOOL Start(SC_HANDLE service, DWORD argumentCount, const char** arguments) const;
  virtual BOOL Control(SC_HANDLE service, DWORD control, SERVICE_STATUS* status) const;
  virtual BOOL Delete(SC_HANDLE service) const;
  virtual BOOL ChangeConfig(SC_HANDLE service, DWORD serviceType, DWORD startType, DWORD errorControl,
                            const wchar_t* binaryPath, const wchar_t* loadOrderGroup, DWORD* tagId,
                            const wchar_t* dependencies, const wchar_t* account, const wchar_t* password,
                            const wchar_t* displayName) const;
  virtual BOOL ChangeConfig2(SC_HANDLE service, DWORD infoLevel, void* info) const;
};

// The facade of the real calls.
const ServiceManagerApi& RealServiceManagerApi();
