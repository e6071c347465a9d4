#include "app/service_controller.h"

#include "log/install_log.h"
#include "platform/load_text.h"
#include "platform/scoped_handle.h"
#include "platform/service_manager_api.h"

namespace {

using namespace ServiceControllerLog;

void LogError(int code, DWORD error) { InstallLog::CodeAndError(LogLevel::Error, code, error); }

std::wstring Quoted(const std::wstring& path) { return L"\"" + path + L"\""; }

// The manager of the local machine's default database, or an empty owner after logging
// managerCode with the error.
ScopedServiceHandle OpenManager(const ServiceManagerApi& api, DWORD access, int managerCode) {
  ScopedServiceHandle manager(api.OpenManager(nullptr, nullptr, access));
  if (!manager) LogError(managerCode, GetLastError());
  return manager;
}

}  // namespace

bool ServiceController::Exists() const {
  const ScopedServiceHandle manager = OpenManager(api_, SC_MANAGER_ALL_ACCESS, kExistsManagerNotOpened);
  if (!manager) return false;
  // Full access is requested, so a service that exists but denies it also gives false.
  // UpdateRegistration then goes on to Create, which fails because the name is taken.
  const ScopedServiceHandle service(api_.Open(manager.Get(), ServiceName.c_str(), SERVICE_ALL_ACCESS));
  return service.IsValid();
}

bool ServiceController::Create() const {
  {
    const ScopedServiceHandle manager = OpenManager(api_, SC_MANAGER_CREATE_SERVICE, kCreateManagerNotOpened);
    if (!manager) return false;
    // No account name and no password: the service runs as LocalSystem.
    const ScopedServiceHandle service(
        api_.Create(manager.Get(), ServiceName.c_str(), DisplayName.c_str(), SERVICE_START | SERVICE_STOP,
                    SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                    Quoted(ExecutablePath).c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
    if (!service) {
      LogError(kCreateFailed, GetLastError());
      return false;
    }
  }
  InstallLog::Code(LogLevel::Info, kCreated);
  return SetDescription();
}

bool ServiceController::Start() const {
  {
    const ScopedServiceHandle manager = OpenManager(api_, SC_MANAGER_ALL_ACCESS, kStartManagerNotOpened);
    if (!manager) return false;
    const ScopedServiceHandle service(api_.Open(manager.Get(), ServiceName.c_str(), SERVICE_ALL_ACCESS));
    if (!service) {
      LogError(kStartServiceNotOpened, GetLastError());
      return false;
    }
    // Starting a service that is already running fails as well, so that case returns false and is
    // logged as kStartFailed.
    if (!api_.Start(service.Get(), 0, nullptr)) {
      LogError(kStartFailed, GetLastError());
      return false;
    }
  }
  InstallLog::Code(LogLevel::Info, kStartRequested);
  return true;
}

bool ServiceController::Stop() const {
  // The error is dropped here; UpdateRegistration calls SendStop itself because it has to tell a
  // stopped service from other failures.
  unsigned long error = 0;
  return SendStop(error);
}

// Writes error only when the stop control itself fails. If the manager or the service cannot be
// opened, the caller's value stays, so the caller must initialise it.
bool ServiceController::SendStop(unsigned long& error) const {
  {
    const ScopedServiceHandle manager = OpenManager(api_, SC_MANAGER_ALL_ACCESS, kStopManagerNotOpened);
    if (!manager) return false;
    const ScopedServiceHandle service(api_.Open(manager.Get(), ServiceName.c_str(), SERVICE_ALL_ACCESS));
    if (!service) {
      LogError(kStopServiceNotOpened, GetLastError());
      return false;
    }
    // The control call needs a buffer for the status, but the state it returns is not used.
    SERVICE_STATUS status = {};
    if (!api_.Control(service.Get(), SERVICE_CONTROL_STOP, &status)) {
      error = GetLastError();
      LogError(kStopFailed, error);
      return false;
    }
  }
  InstallLog::Code(LogLevel::Info, kStopRequested);
  return true;
}

bool ServiceController::Delete() const {
  {
    const ScopedServiceHandle manager = OpenManager(api_, SC_MANAGER_ALL_ACCESS, kDeleteManagerNotOpened);
    if (!manager) return false;
    const ScopedServiceHandle service(api_.Open(manager.Get(), ServiceName.c_str(), SERVICE_ALL_ACCESS));
    if (!service) {
      LogError(kDeleteServiceNotOpened, GetLastError());
      return false;
    }
    if (!api_.Delete(service.Get())) {
      LogError(kDeleteFailed, GetLastError());
      return false;
    }
  }
  InstallLog::Code(LogLevel::Info, kDeleted);
  return true;
}

bool ServiceController::Reconfigure() const {
  bool changed = false;
  DWORD error = 0;
  {
    const ScopedServiceHandle manager = OpenManager(api_, SC_MANAGER_ALL_ACCESS, kReconfigureManagerNotOpened);
    if (!manager) return false;
    const ScopedServiceHandle service(api_.Open(manager.Get(), ServiceName.c_str(), SERVICE_CHANGE_CONFIG));
    if (!service) {
      LogError(kReconfigureServiceNotOpened, GetLastError());
      return false;
    }
    // The null arguments keep the load group, tag, dependencies, account and password as they are.
    // A running service keeps its old executable until its next start.
    changed = api_.ChangeConfig(service.Get(), SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE,
                                Quoted(ExecutablePath).c_str(), nullptr, nullptr, nullptr, nullptr, nullptr,
                                DisplayName.c_str());
    // Saved inside the block because closing the handles may replace the thread's last error.
    if (!changed) error = GetLastError();
  }
  // The warning comes after both handles are closed, with the error of the failed call.
  if (!changed) {
    InstallLog::CodeAndError(LogLevel::Warning, kReconfigureFailed, error);
    return false;
  }
  return SetDescription();
}

bool ServiceController::SetDescription() const {
  std::wstring text = LoadText(kServiceDescriptionId);
  const ScopedServiceHandle manager = OpenManager(api_, SC_MANAGER_ALL_ACCESS, kDescriptionManagerNotOpened);
  if (!manager) return false;
  const ScopedServiceHandle service(api_.Open(manager.Get(), ServiceName.c_str(), SERVICE_CHANGE_CONFIG));
  if (!service) {
    LogError(kDescriptionServiceNotOpened, GetLastError());
    return false;
  }
  // The structure takes a writable pointer into text, so text must outlive the ChangeConfig2 call.
  SERVICE_DESCRIPTIONW description = {text.data()};
  if (!api_.ChangeConfig2(service.Get(), SERVICE_CONFIG_DESCRIPTION, &description)) {
    LogError(kDescriptionFailed, GetLastError());
    return false;
  }
  return true;
}

bool ServiceController::UpdateRegistration() const {
  bool registered = false;
  if (Exists()) {
    // Zero differs from ERROR_SERVICE_NOT_ACTIVE (1062), so a stop that failed before the control
    // was sent is not taken for a stopped service. With 1062 Reconfigure runs; with 0 or access
    // denied (5) after a failure, registered stays false.
    unsigned long stopError = 0;
    const bool stopped = SendStop(stopError);
    // A demand-start service is stopped nearly always. The registration is brought up
    // to date then as well, so that an executable installed into another folder is
    // the one the service runs; any other stop failure leaves it untouched.
    if (stopped || stopError == ERROR_SERVICE_NOT_ACTIVE) registered = Reconfigure();
  } else {
    registered = Create();
  }
  return registered;
}
