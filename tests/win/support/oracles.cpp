#include "support/oracles.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/update_server.h"
#include "support/wine_support.h"

namespace test {

namespace {

// Wine starts Linux programs detached, without a process handle or pipes, so results
// come back through files; the last one appears only once the program has ended.
// Wine splits the command line by the Windows rules.
bool StartDetached(const std::vector<std::string>& argv) {
  std::wstring line;
  // Each argument is quoted by itself, so one with spaces stays one word when the line is split
  // again.
  for (const std::string& argument : argv) line += (line.empty() ? L"" : L" ") + Quote(Widen(argument));
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(L"/bin/sh", line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    ADD_FAILURE() << "cannot start " << argv.front() << ": " << GetLastError();
    return false;
  }
  // The start can succeed without giving handles, so each is checked before it is closed.
  if (process.hProcess) CloseHandle(process.hProcess);
  if (process.hThread) CloseHandle(process.hThread);
  return true;
}

}  // namespace

std::string Sha256sumOfUnixPath(const std::string& unixPath) {
  TempFolder folder;
  const std::wstring done = folder / L"digest";
  // The paths are passed as $0 and $1 instead of being put into the script, so the shell does not
  // interpret their characters. If sha256sum fails, the move is skipped and the wait runs out.
  if (!StartDetached({"sh", "-c", R"(sha256sum "$0" > "$1.part" && mv "$1.part" "$1")", unixPath, UnixPathOf(done)}))
    return {};
  for (int waited = 0; waited < 60000; waited += 20) {
    // The output holds the digest followed by the file name; only the first 64 characters are
    // kept.
    if (const auto text = ReadFileBytes(done); text && text->size() >= 64) return text->substr(0, 64);
    Sleep(20);
  }
  ADD_FAILURE() << "sha256sum gave no digest for " << unixPath;
  return {};
}

UnixRun RunUnixProgram(const std::vector<std::string>& argv, unsigned timeoutMs) {
  TempFolder folder;
  const std::string results = UnixPathOf(folder / L"run");
  std::vector<std::string> line = {
      "sh", "-c", R"(r=$0; "$@" > "$r.out" 2> "$r.err"; echo $? > "$r.part"; mv "$r.part" "$r.status")", results};
  line.insert(line.end(), argv.begin(), argv.end());
  UnixRun run;
  if (!StartDetached(line)) return run;
  for (unsigned waited = 0; waited < timeoutMs; waited += 20) {
    if (const auto status = ReadFileBytes(folder / L"run.status"); status && !status->empty()) {
      run.exitStatus = std::atoi(status->c_str());
      run.output = ReadFileBytes(folder / L"run.out").value_or("");
      run.errors = ReadFileBytes(folder / L"run.err").value_or("");
      return run;
    }
    Sleep(20);
  }
  ADD_FAILURE() << argv.front() << " did not end within " << timeoutMs << " ms";
  return run;
}

}  // namespace test
