/*
 * Turns the arguments of a command line into one Parsed record with CLI11 and prints nothing
 * itself. Parse declares the commands and binds most options directly to the record's fields, with
 * CheckTime and CheckSeconds refusing bad text while CLI11 is still parsing. Help, version and
 * usage errors leave early with stop, an exit code and the text to print. Otherwise the chosen
 * command and the waiting time are filled in after parsing.
 */
#include "tools/diag/arguments.h"

#include <optional>
#include <sstream>

#include <CLI/CLI.hpp>

#include "tools/diag/diag_text.h"

namespace DiagArguments {
namespace {

constexpr const char* kProgram = "PluvoUpdateDiag";
// Shown in the messages for a missing or unknown command. It is not derived from the commands
// Parse registers, so a new one has to be added here as well.
constexpr const char* kCommands = "log, status, explain, update-now";

const char* const kFooter =
    "Only update-now writes. Exit status: 0 when all is well; 1 when the command failed (a log that cannot be read, "
    "an explanation whose cycle would fail, an update-now run that did not check or did not update what was out of "
    "date); 2 for a usage error, and for update-now when no cycle ran. --json works with every command.";

// Follows CLI11's convention for validators: an empty string accepts, anything else is the error
// message. The parsed time is dropped, and since keeps the text as it was given.
std::string CheckTime(const std::string& text) {
  bool utc = false;
  const std::wstring wide(text.begin(), text.end());  // a non-ASCII byte is never a time: it stays one unit
  if (DiagText::ParseTime(wide, utc)) return "";
  return "not a time: " + text + " (YYYY-MM-DD[ HH:MM[:SS]] in local time, or ending in Z for UTC)";
}

std::optional<uint32_t> Seconds(const std::string& text) {
  // The length limit comes before stoul so that it cannot overflow: six digits reach 999999 at
  // most. Signs and spaces are refused; "000900" is 900, while "0000900" is too long.
  if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  const uint32_t value = static_cast<uint32_t>(std::stoul(text));
  if (value == 0 || value > kMaxWaitSeconds) return std::nullopt;
  return value;
}

std::string CheckSeconds(const std::string& text) {
  return Seconds(text) ? "" : "takes 1 to " + std::to_string(kMaxWaitSeconds) + " seconds, not " + text;
}

// helpHint is empty or a command's name with a trailing space, because it stands directly before
// "--help": "log " gives "PluvoUpdateDiag log --help".
Parsed Usage(const std::string& message, const std::string& helpHint) {
  Parsed parsed;
  parsed.stop = true;
  parsed.exitCode = kExitUsage;
  parsed.err = std::string(kProgram) + ": " + message + "\n" + "Run \"" + kProgram + " " + helpHint +
               "--help\" for the usage.\n";
  return parsed;
}

}  // namespace

Parsed Parse(const std::vector<std::string>& args, const std::string& version) {
  Parsed parsed;
  CLI::App app{
      "The Pluvo Player Update Service's companion: reads the install log, the configuration and the "
      "schedule, explains what the next update cycle would do, and runs one now.",
      kProgram};
  app.footer(kFooter);
  app.set_version_flag("--version", std::string(kProgram) + " " + version, "Print the version and exit");
  app.add_flag("--json", parsed.json, "Print one JSON document for tools instead of text");
  app.require_subcommand(1);

  CLI::App* log = app.add_subcommand("log", "The install log, each entry in local and UTC time with its meaning");
  // Lets an option the command does not know go up to the program, so "log --json" works like
  // "--json log". Each command needs this for itself.
  log->fallthrough();
  log->add_option("file", parsed.file, "The log to read (default: the service's; another is read only when named)");
  log->add_option("--since", parsed.since, "Only entries from TIME on: YYYY-MM-DD[ HH:MM[:SS]] local, Z for UTC")
      ->type_name("TIME")
      ->check(CLI::Validator(CheckTime, ""));
  log->add_flag("--errors", parsed.errorsOnly, "Only error entries");

  CLI::App* status = app.add_subcommand(
      "status",
      "Mode, pps.cfg, Group Policy, settings in effect, hosts, schedule, installed variants and registrations");
  status->fallthrough();

  CLI::App* explain = app.add_subcommand(
      "explain", "What the next update cycle would do, and why (fetches the documents; writes nothing)");
  explain->fallthrough();
  explain->add_flag("--as-if-due", parsed.asIfDue,
                    "Explain the cycle as if its check were due now (the schedule itself is not changed)");

  CLI::App* updateNow = app.add_subcommand(
      "update-now", "One update cycle now: makes the next check due and starts the service (writes; as administrator)");
  updateNow->fallthrough();
  // Kept as text so that Seconds alone decides what a valid number is. CLI11 holds a reference to
  // it, so it must live until parsing is over.
  std::string wait;
  updateNow->add_option("--wait", wait, "How long to wait for the service to stop, 1 to 86400 (default 900)")
      ->type_name("SECONDS")
      ->check(CLI::Validator(CheckSeconds, ""));

  // CLI11 takes the arguments last first, without the program's name.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  // After the reversal the program's name is last: {program, log, --errors} becomes {--errors,
  // log}.
  if (!reversed.empty()) reversed.pop_back();
  // Keeps the original order for the search for an unknown command below. The size test avoids
  // stepping past the end when args is empty.
  const std::vector<std::string> given(args.size() > 1 ? args.begin() + 1 : args.end(), args.end());
  try {
    // Help and version are exceptions derived from ParseError, so their handlers must come before
    // the general one, or they would end as usage errors.
    app.parse(reversed);
  } catch (const CLI::CallForHelp& e) {
    std::ostringstream out, err;
    app.exit(e, out, err);
    parsed.stop = true;
    parsed.exitCode = 0;
    parsed.out = out.str();
    return parsed;
  } catch (const CLI::CallForVersion& e) {
    parsed.stop = true;
    parsed.exitCode = 0;
    parsed.out = std::string(e.what()) + "\n";
    return parsed;
  } catch (const CLI::ParseError& e) {
    // A command already taken when the error arose turns the advice into that command's own help.
    std::string hint;
    for (CLI::App* command : {log, status, explain, updateNow})
      if (command->parsed()) hint = command->get_name() + " ";
    if (hint.empty()) {
      // No command was taken: the first word that is not an option is an unknown one.
      for (const std::string& word : given) {
        if (!word.empty() && word[0] != '-')
          return Usage("unknown command " + word + " (commands: " + kCommands + ")", "");
      }
      // Only CLI11's wording tells a missing command from another missing requirement, so this
      // depends on the word "subcommand" in its message.
      if (dynamic_cast<const CLI::RequiredError*>(&e) && e.get_name() == "RequiredError" &&
          std::string(e.what()).find("subcommand") != std::string::npos)
        return Usage(std::string("a command is needed (commands: ") + kCommands + ")", "");
    }
    return Usage(e.what(), hint);
  }
  if (log->parsed()) parsed.command = Command::Log;
  if (status->parsed()) parsed.command = Command::Status;
  if (explain->parsed()) parsed.command = Command::Explain;
  if (updateNow->parsed()) parsed.command = Command::UpdateNow;
  // CheckSeconds has accepted the same text through Seconds, so a value is present. Without --wait
  // the default of 900 stays.
  if (!wait.empty()) parsed.waitSeconds = *Seconds(wait);
  return parsed;
}

}  // namespace DiagArguments
