#include "log/install_log.h"
#include "platform/scoped_handle.h"
#include "platform/win.h"

namespace InstallLogPlatform {

InstallLog::Timestamp CurrentUtcTime() {
  SYSTEMTIME now;
  GetSystemTime(&now);
  return {now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds};
}

void AppendToLogFile(const std::string& bytes) {
  // Append-only access makes every write land at the current end of the file, so an
  // entry written in one call never interleaves with another thread's or process's.
  ScopedFileHandle file(CreateFileA("Pelmaron\\Pluvo\\PluvoInstall.log", FILE_APPEND_DATA,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.IsValid()) return;
  DWORD written = 0;
  WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

}  // namespace InstallLogPlatform
