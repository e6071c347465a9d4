#include "app/service_context.h"

#include "platform/platform_facts.h"
#include "platform/system_library.h"

ServiceContext* ServiceContextPointer = nullptr;

ServiceContext::ServiceContext(std::wstring path) : executablePath(std::move(path)) {
  OsClass = DetermineOsClass();
  IsWow64 = QueryIsWow64() == 1;
}
