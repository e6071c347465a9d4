#include "tools/publish/tree/lint_json.h"

#include <vector>

#include "tools/publish/text/text_escape.h"

namespace Publish {
namespace {

std::string JsonList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + JsonString(items[i]);
  return out + "]";
}

// Lint's manifest verdict: its name as the service's cycle gives it, and what it read.
std::string ManifestJson(const ManifestStanding& manifest) {
  std::string json = "{\"verdict\": " + JsonString(AsciiText(UpdateCycle::ManifestVerdictName(manifest.verdict)));
  if (manifest.read) {
    json += ", \"serial\": " + std::to_string(manifest.contents.serial) +
            ", \"expires\": " + JsonString(TreeManifest::FormatTime(manifest.contents.expires)) +
            ", \"files\": " + std::to_string(manifest.contents.files.size()) +
            ", \"revoked\": " + std::to_string(manifest.contents.revoked.size());
  }
  if (!manifest.problem.empty()) json += ", \"problem\": " + JsonString(manifest.problem);
  return json + "}";
}

}  // namespace

std::string LintJson(const std::string& treeDir, const LintReport& report) {
  return "{\"tree\": " + JsonString(treeDir) +
         ", \"authority\": " + (report.authorities.empty() ? "null" : JsonString(report.authorities.front())) +
         ", \"authorities\": " + JsonList(report.authorities) + ", \"manifest\": " + ManifestJson(report.manifest) +
         ", \"predictions\": " + JsonList(report.predictions) + ", \"problems\": " + JsonList(report.problems) +
         ", \"warnings\": " + JsonList(report.warnings) + "}";
}

}  // namespace Publish
