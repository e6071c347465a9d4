#pragma once

// The switches of the command line. Only the first argument after the program name
// counts, compared exactly and case-sensitively with the whole switch.
enum class Command {
  RunService,  // no argument: run as the service, or have it started
  Install,
  Uninstall,
  DeleteTask,
  CreateDefaultTask,
  SetSilentAutoUpdate,
  SetNotifyAutoUpdate,
  SetDisableAutoUpdate,
  IsSilentAutoUpdateEnabled,
  PrintVersion,  // "--version": the program's name and version on standard output
  Unknown,       // a first argument that is no switch: nothing is done
};

Command ParseCommand(int argc, const wchar_t* const* argv);
