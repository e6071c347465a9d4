#include "app/service_context.h"

#include "config/service_settings.h"
#include "log/install_log.h"
#include "platform/platform_facts.h"
#include "platform/system_library.h"

namespace ServiceContextLog {
constexpr int kSettingsNotLoaded = 1233;
}

ServiceContext* ServiceContextPointer = nullptr;

ServiceContext::ServiceContext() : facts{DetermineOsClass(), QueryIsWow64() == 1} {
  if (!LoadServiceSettings())
    InstallLog::CodeAndError(LogLevel::Error, ServiceContextLog::kSettingsNotLoaded, GetLastError());
}
