// Linked into every Windows test program: entries written in-process reach the log
// file below the current directory, as in the program itself.
#include "log/install_log.h"

namespace {
const bool kLogToFile = (InstallLog::UseLogFile(), true);
}  // namespace
