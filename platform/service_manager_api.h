#pragma once

#include "platform/win.h"

// The Service Control Manager calls of the service registration, forwarding to advapi32
// by default, so that a test can make exactly one call fail with a chosen error while
// the others reach the real service manager. A replacement that fails sets the thread's
// last error, as the real call does. Handles are always closed with CloseServiceHandle.
struct ServiceManagerApi {
  decltype(&::OpenSCManagerW) openManager = ::OpenSCManagerW;
  decltype(&::OpenServiceW) openService = ::OpenServiceW;
  decltype(&::CreateServiceW) createService = ::CreateServiceW;
  decltype(&::StartServiceA) startService = ::StartServiceA;
  decltype(&::ControlService) controlService = ::ControlService;
  decltype(&::DeleteService) deleteService = ::DeleteService;
  decltype(&::ChangeServiceConfigW) changeConfig = ::ChangeServiceConfigW;
  decltype(&::ChangeServiceConfig2W) changeConfig2 = ::ChangeServiceConfig2W;
};

// The facade with every slot on the real call.
const ServiceManagerApi& RealServiceManagerApi();
