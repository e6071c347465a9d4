#include "tools/publish/tree/lint_json.h"

#include "tools/publish/text/json_text.h"
#include "tools/publish/text/text_escape.h"

namespace Publish {
namespace {

// Lint's manifest verdict: its name as the service's cycle gives it, and what it read.
Json ManifestJson(const ManifestStanding& manifest) {
  Json json = {{"verdict", AsciiText(UpdateCycle::ManifestVerdictName(manifest.verdict))}};
  if (manifest.read) {
    json["serial"] = manifest.contents.serial;
    json["expires"] = TreeManifest::FormatTime(manifest.contents.expires);
    json["files"] = manifest.contents.files.size();
    json["revoked"] = manifest.contents.revoked.size();
  }
  if (!manifest.problem.empty()) json["problem"] = manifest.problem;
  return json;
}

}  // namespace

std::string LintJson(const std::string& treeDir, const LintReport& report) {
  Json json;
  json["tree"] = treeDir;
  json["authority"] = report.authorities.empty() ? Json(nullptr) : Json(report.authorities.front());
  json["authorities"] = report.authorities;
  json["manifest"] = ManifestJson(report.manifest);
  json["predictions"] = report.predictions;
  json["problems"] = report.problems;
  json["warnings"] = report.warnings;
  return JsonLine(json);
}

}  // namespace Publish
