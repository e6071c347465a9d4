/*
 * Maps the first argument to a Command by a linear search through a constant table; later
 * arguments are not looked at and no state is touched.
 */
#include "app/command_line.h"

#include <cwchar>

namespace {

struct Switch {
  const wchar_t* text;
  Command command;
};

constexpr Switch kSwitches[] = {
    {L"-install", Command::Install},
    {L"-uninstall", Command::Uninstall},
    {L"-deleteTask", Command::DeleteTask},
    {L"-createDefaultTask", Command::CreateDefaultTask},
    {L"-setSilentAutoUpdate", Command::SetSilentAutoUpdate},
    {L"-setNotifyAutoUpdate", Command::SetNotifyAutoUpdate},
    {L"-setDisableAutoUpdate", Command::SetDisableAutoUpdate},
    {L"-isSAUEnabled", Command::IsSilentAutoUpdateEnabled},
    {L"--version", Command::PrintVersion},
};

}  // namespace

Command ParseCommand(int argc, const wchar_t* const* argv) {
  // A null argv[1] counts as no argument, which also keeps a null pointer away from wcscmp.
  if (argc < 2 || !argv[1]) return Command::RunService;
  for (const Switch& s : kSwitches) {
    if (std::wcscmp(argv[1], s.text) == 0) return s.command;
  }
  return Command::Unknown;
}
