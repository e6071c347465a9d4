#pragma once

#include <string>

class ServiceManagerApi;  // platform/service_manager_api.h (Windows build)
const ServiceManagerApi& RealServiceManagerApi();

// Registers and controls the program's Windows service. Holds no handles: every
// operation opens the Service Control Manager itself and closes all it opened, on
// every path. Each operation returns true on success and logs its own failure.
class ServiceController {
 public:
  ServiceController(std::wstring executablePath, std::wstring serviceName, std::wstring displayName,
                    const ServiceManagerApi& api)
      : ExecutablePath(std::move(executablePath)),
        ServiceName(std::move(serviceName)),
        DisplayName(std::move(displayName)),
        api_(api) {}

  // A service of ServiceName can be opened. No entry when it cannot (1302 when the
  // manager cannot be opened).
  [[nodiscard]] bool Exists() const;
  // Registers an own-process, demand-start service running as LocalSystem with the
  // quoted ExecutablePath (1603), then sets the description; the result is the
  // description's. A service created without description stays registered.
  [[nodiscard]] bool Create() const;
  // Asks the manager to start the service (1604); does not wait for it to run.
  [[nodiscard]] bool Start() const;
  // Sends the stop control (1605); does not wait for the service to stop. Also fails,
  // with 1226 and the error, when the service is not running.
  [[nodiscard]] bool Stop() const;
  // Removes the registration (1606); the manager completes it once the service has
  // stopped and every handle to it is closed.
  [[nodiscard]] bool Delete() const;
  // Replaces binary path and display name, keeps type, start type and error control,
  // then sets the description again.
  [[nodiscard]] bool Reconfigure() const;
  // The description becomes the executable's string resource 120.
  [[nodiscard]] bool SetDescription() const;
  // The registration part of "-install": reconfigures an existing service once the stop
  // control was accepted or found it not running, creates a missing one. True when the
  // registration is up to date.
  [[nodiscard]] bool UpdateRegistration() const;

  const std::wstring ExecutablePath;  // full path of the running executable
  const std::wstring ServiceName;
  const std::wstring DisplayName;

 private:
  [[nodiscard]] bool SendStop(unsigned long& error) const;

  const ServiceManagerApi& api_;
};

inline constexpr wchar_t kServiceName[] = L"VelmoPluvoPlayerUpdateSvc";
inline constexpr wchar_t kServiceDisplayName[] = L"Velmo Pluvo Player Update Service";

// Log codes of the service registration. Every error and the warning carry the
// Windows error of the failed call.
namespace ServiceControllerLog {
constexpr int kCreateManagerNotOpened = 1219;
constexpr int kCreateFailed = 1220;
constexpr int kCreated = 1603;  // info
constexpr int kStartManagerNotOpened = 1221;
constexpr int kStartServiceNotOpened = 1222;
constexpr int kStartFailed = 1223;
constexpr int kStartRequested = 1604;  // info
constexpr int kStopManagerNotOpened = 1224;
constexpr int kStopServiceNotOpened = 1225;
constexpr int kStopFailed = 1226;     // also when the service is not running
constexpr int kStopRequested = 1605;  // info
constexpr int kDeleteManagerNotOpened = 1227;
constexpr int kDeleteServiceNotOpened = 1228;
constexpr int kDeleteFailed = 1229;
constexpr int kDeleted = 1606;  // info
constexpr int kDescriptionManagerNotOpened = 1230;
constexpr int kDescriptionServiceNotOpened = 1231;
constexpr int kDescriptionFailed = 1232;
constexpr int kExistsManagerNotOpened = 1302;
constexpr int kReconfigureManagerNotOpened = 1303;
constexpr int kReconfigureServiceNotOpened = 1304;
constexpr int kReconfigureFailed = 1427;  // warning
}  // namespace ServiceControllerLog

// String resource of the service description.
inline constexpr unsigned int kServiceDescriptionId = 120;
