#include "app/dispatcher.h"
#include "log/install_log.h"
#include "platform/system_library.h"

int wmain(int argc, wchar_t** argv) {
  SystemLibrary::LimitSearchToSystemFolder();
  SystemLibrary::KeepRpcRuntimeLoaded();
  InstallLog::UseLogFile();
  return DispatchCommandLine(argc, argv);
}
