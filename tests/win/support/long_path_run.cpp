#include "support/long_path_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "platform/win.h"
#include "support/update_server.h"

namespace test {

LongPathRun RunCopyWithPathLength(const TempFolder& base, size_t length, const std::wstring& logFolder,
                                  const std::wstring& arguments) {
  LongPathRun run;
  const std::wstring name = L"PluvoPlayerUpdateService.exe";
  std::wstring windowsFolder = base.Path();
  std::string unixFolder = UnixPathOf(base.Path());
  // Folders of at most 100 characters until the file's path has the length.
  while (windowsFolder.size() + 1 + name.size() < length) {
    const size_t part = std::min<size_t>(100, length - windowsFolder.size() - 2 - name.size());
    if (part == 0) break;
    windowsFolder += L"\\" + std::wstring(part, L'p');
    unixFolder += "/" + std::string(part, 'p');
  }
  run.windowsPath = windowsFolder + L"\\" + name;
  EXPECT_EQ(run.windowsPath.size(), length);
  const std::string unixExe = unixFolder + "/" + Narrow(name);
  // Wine does not wait for a Linux process: the script leaves the exit status in a file.
  const std::wstring statusFile = base / L"status.txt";
  const std::string script = "mkdir -p '" + unixFolder + "' && cp '" + UnixPathOf(ProductExe()) + "' '" + unixExe +
                             "' && cd '" + UnixPathOf(logFolder) + "' && wine '" + unixExe + "' " + Narrow(arguments) +
                             " </dev/null >/dev/null 2>&1; echo $? >'" + UnixPathOf(base.Path()) +
                             "/status.tmp' && mv '" + UnixPathOf(base.Path()) + "/status.tmp' '" +
                             UnixPathOf(statusFile) + "'";
  std::wstring line = L"sh -c \"" + Widen(script) + L"\"";
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(L"/bin/sh", line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    ADD_FAILURE() << "cannot start /bin/sh: " << GetLastError();
    return run;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  for (int waited = 0; waited < 60000 && !FileExists(statusFile); waited += 50) Sleep(50);
  const std::optional<std::string> status = ReadFileBytes(statusFile);
  EXPECT_TRUE(status) << "the run did not end within a minute";
  if (status) run.exitStatus = std::atoi(status->c_str());
  return run;
}

}  // namespace test
