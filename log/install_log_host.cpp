// Host build of the log's platform part: the same file, for tests of platform-free code.
#include <chrono>
#include <cstdio>
#include <ctime>

#include "log/install_log.h"

namespace InstallLogPlatform {

InstallLog::Timestamp CurrentUtcTime() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  return {utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(ms)};
}

void AppendToLogFile(const std::string& bytes) {
  std::FILE* file = std::fopen("Pelmaron/Pluvo/PluvoInstall.log", "ab");
  if (!file) return;
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
}

}  // namespace InstallLogPlatform
