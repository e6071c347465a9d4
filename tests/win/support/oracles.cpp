#include "support/oracles.h"

#include <gtest/gtest.h>

#include "support/update_server.h"
#include "support/wine_support.h"

namespace test {

std::string Sha256sumOfUnixPath(const std::string& unixPath) {
  // Wine starts Linux programs detached, without a process handle or pipes, so the
  // digest comes back through a file that appears only once it is complete.
  TempFolder folder;
  const std::wstring done = folder / L"digest";
  // Wine splits the command line by the Windows rules: \" is a quote inside an argument.
  std::wstring line = Widen(R"(sh -c "sha256sum \"$0\" > \"$1.part\" && mv \"$1.part\" \"$1\"" ")" + unixPath +
                            "\" \"" + UnixPathOf(done) + "\"");
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(L"/bin/sh", line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    ADD_FAILURE() << "cannot start sha256sum: " << GetLastError();
    return {};
  }
  if (process.hProcess) CloseHandle(process.hProcess);
  if (process.hThread) CloseHandle(process.hThread);
  for (int waited = 0; waited < 60000; waited += 20) {
    if (const auto text = ReadFileBytes(done); text && text->size() >= 64) return text->substr(0, 64);
    Sleep(20);
  }
  ADD_FAILURE() << "sha256sum gave no digest for " << unixPath;
  return {};
}

}  // namespace test
