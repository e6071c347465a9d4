#include "app/dispatcher.h"
#include "log/install_log.h"

int wmain(int argc, wchar_t** argv) {
  InstallLog::UseLogFile();
  return DispatchCommandLine(argc, argv);
}
