#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The companion's command line, read with CLI11: one command (log, status, explain,
// update-now) with its options, --json anywhere, -h/--help on the program and on each
// command, and --version.
namespace DiagArguments {

enum class Command { Log, Status, Explain, UpdateNow };

inline constexpr int kExitUsage = 2;
inline constexpr uint32_t kDefaultWaitSeconds = 900;
inline constexpr uint32_t kMaxWaitSeconds = 86400;

struct Parsed {
  // Set when the program is to print out (standard output) and err (standard error)
  // and end with exitCode at once: help and version (0), a usage error (2).
  bool stop = false;
  int exitCode = 0;
  std::string out;
  std::string err;

  Command command = Command::Status;
  bool json = false;
  std::string file;                            // log FILE; "" for the default log
  std::string since;                           // log --since as given ("" when absent); already checked to be a time
  bool errorsOnly = false;                     // log --errors
  bool asIfDue = false;                        // explain --as-if-due
  uint32_t waitSeconds = kDefaultWaitSeconds;  // update-now --wait
};

// args: the command line in UTF-8, the program's name first (as argv has it).
Parsed Parse(const std::vector<std::string>& args, const std::string& version);

}  // namespace DiagArguments
