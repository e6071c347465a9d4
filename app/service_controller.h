#pragma once

#include <string>

// Registers and controls the program's Windows service. Holds no handles: every
// operation opens the Service Control Manager itself and closes all it opened.
class ServiceController {
 public:
  ServiceController(std::wstring executablePath, std::wstring serviceName, std::wstring displayName)
      : ExecutablePath(std::move(executablePath)),
        ServiceName(std::move(serviceName)),
        DisplayName(std::move(displayName)) {}

  const std::wstring ExecutablePath;  // full path of the running executable
  const std::wstring ServiceName;
  const std::wstring DisplayName;
};

inline constexpr wchar_t kServiceName[] = L"VelmoPluvoPlayerUpdateSvc";
inline constexpr wchar_t kServiceDisplayName[] = L"Velmo Pluvo Player Update Service";
