/*
 * Copies a finished lint report into an ordered JSON object and writes it on one line; nothing is
 * judged again here. LintJson takes the report's lists as they stand and leaves the nested
 * manifest and policy objects to two helpers. Members appear in the order they are assigned, so
 * moving an assignment changes the output.
 */
#include "tools/publish/tree/lint_json.h"

#include "tools/publish/text/json_text.h"
#include "tools/publish/text/text_escape.h"

namespace Publish {
namespace {

// Lint's manifest verdict: its name as the service's cycle gives it, and what it read.
Json ManifestJson(const ManifestStanding& manifest) {
  Json json = {{"verdict", AsciiText(UpdateCycle::ManifestVerdictName(manifest.verdict))}};
  // A manifest that was not read has no serial or expiry to show, so these members are left out
  // rather than written as zeros.
  if (manifest.read) {
    json["serial"] = manifest.contents.serial;
    json["expires"] = TreeManifest::FormatTime(manifest.contents.expires);
    json["files"] = manifest.contents.files.size();
    json["revoked"] = manifest.contents.revoked.size();
  }
  if (!manifest.problem.empty()) json["problem"] = manifest.problem;
  return json;
}

// What the service takes of the machine's Group Policy values.
Json PolicyJson(const MachinePolicy& machine) {
  const GroupPolicy::Policy& policy = machine.policy;
  Json json;
  json["checks"] = SilentUpdatingOn(machine.settings);
  // Both arms are wrapped in Json because a conditional expression needs one common type.
  json["mode"] = policy.autoUpdateMode ? Json(ModeName(*policy.autoUpdateMode)) : Json(nullptr);
  json["checkFrequencyDays"] = policy.checkFrequencyDays ? Json(*policy.checkFrequencyDays) : Json(nullptr);
  // Starts as an object because a default Json is null: without any target this prints {} and not
  // null.
  Json targets = Json::object();
  for (PlayerType type : kPlayerTypes) {
    const VersionTarget& target = machine.settings.policyTargets[PlayerIndex(type)];
    if (!target.prefix) continue;
    targets[PlayerTypeElementName(type)] = {{"prefix", AsciiText(target.prefix->Text())},
                                            {"rollback", target.rollback}};
  }
  json["targets"] = targets;
  Json ignored = Json::array();
  for (const GroupPolicy::Ignored& value : policy.ignored) {
    ignored.push_back(
        {{"value", AsciiText(value.value)}, {"reason", AsciiText(GroupPolicy::ReasonText(value.reason))}});
  }
  json["ignored"] = ignored;
  return json;
}

}  // namespace

std::string LintJson(const std::string& treeDir, const LintReport& report) {
  Json json;
  json["tree"] = treeDir;
  json["authority"] = report.authorities.empty() ? Json(nullptr) : Json(report.authorities.front());
  json["authorities"] = report.authorities;
  json["manifest"] = ManifestJson(report.manifest);
  json["policy"] = PolicyJson(report.policy);
  json["predictions"] = report.predictions;
  json["problems"] = report.problems;
  json["warnings"] = report.warnings;
  return JsonLine(json);
}

}  // namespace Publish
