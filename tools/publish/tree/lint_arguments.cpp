/*
 * Turns lint's raw option strings into the description of one machine, stopping at the first
 * fault. The order matters: --installed is read before --digests, because a digest is attached to
 * a client already in options.installed. Two sets keep out repeats, one for the installed variants
 * and one for the variants given digests. On false, options may already hold values read before
 * the fault, so a caller must not go on with it.
 */
#include "tools/publish/tree/lint_arguments.h"

#include <set>

#include "server/file_digest.h"
#include "server/rollout.h"
#include "tools/publish/description/release_description.h"

namespace Publish {
namespace {

// The match is exact, case included, and type is left untouched on false.
bool ParseType(const std::string& name, PlayerType& type) {
  for (PlayerType candidate : kPlayerTypes) {
    if (name == PlayerTypeElementName(candidate)) {
      type = candidate;
      return true;
    }
  }
  return false;
}

}  // namespace

bool ReadLintArguments(const LintArguments& given, LintOptions& options, std::string& usage) {
  const std::string& machineGuid = given.machineGuid;
  if (!machineGuid.empty() && !Rollout::IsMachineGuid(std::wstring(machineGuid.begin(), machineGuid.end()))) {
    usage = "--machine-guid " + machineGuid + ": expected the machine's MachineGuid as Windows stores it, 1 to " +
            std::to_string(Rollout::kMaxMachineGuidLength) + " printable ASCII characters without blanks";
    return false;
  }
  options.machineGuid = machineGuid;
  std::set<PlayerType> seen;
  for (const std::string& item : given.installed) {
    const size_t equals = item.find('=');
    InstalledClient client;
    // The npos test must come first: npos + 1 wraps to 0, so without it "Plugin" alone would be
    // read as both the variant and the version.
    if (equals == std::string::npos || !ParseType(item.substr(0, equals), client.type) ||
        !ParseStrictVersion(item.substr(equals + 1), client.version)) {
      usage = "--installed " + item +
              ": expected VARIANT=VERSION, such as Plugin=32.0.0.100 (VARIANT: ActiveX, "
              "Plugin or Pepper)";
      return false;
    }
    if (!seen.insert(client.type).second) {
      usage = "--installed " + item + ": " + item.substr(0, equals) +
              " is given twice; the --installed variants are one machine, which has one version of each (run "
              "lint once per machine)";
      return false;
    }
    options.installed.push_back(client);
  }
  std::set<PlayerType> digested;
  for (const std::string& item : given.digests) {
    const size_t equals = item.find('=');
    PlayerType type;
    if (equals == std::string::npos || !ParseType(item.substr(0, equals), type)) {
      usage = "--digests " + item + ": expected VARIANT=HASH32[,HASH64]";
      return false;
    }
    const std::string hashes = item.substr(equals + 1);
    const size_t comma = hashes.find(',');
    // Without a comma, substr(0, npos) takes the whole text as hash32 and hash64 stays empty. With
    // one, the second part is tested even when it is empty, so a trailing comma is not the same as
    // none.
    const std::string hash32 = hashes.substr(0, comma);
    const std::string hash64 = comma == std::string::npos ? "" : hashes.substr(comma + 1);
    if (!FileDigest::IsDigestText(hash32) || (comma != std::string::npos && !FileDigest::IsDigestText(hash64))) {
      usage = "--digests " + item +
              ": each digest is a SHA-256 of 64 lower-case hexadecimal characters, as "
              "sha256sum prints it";
      return false;
    }
    if (!seen.count(type)) {
      usage = "--digests " + item + ": no --installed " + item.substr(0, equals) + " to apply it to";
      return false;
    }
    if (!digested.insert(type).second) {
      usage = "--digests " + item + ": " + item.substr(0, equals) + " is given twice";
      return false;
    }
    for (InstalledClient& client : options.installed) {
      if (client.type != type) continue;
      client.digest32 = hash32;
      client.digest64 = hash64;
    }
  }
  for (const std::string& item : given.policy) {
    PolicyValue value;
    // The parser also gets the values read so far, so a value is appended only after its own parse
    // has succeeded.
    if (!ParsePolicyArgument(item, options.policy, value, usage)) return false;
    options.policy.push_back(value);
  }
  return true;
}

}  // namespace Publish
