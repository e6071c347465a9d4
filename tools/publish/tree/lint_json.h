#pragma once

// lint's report as one JSON object, for tools.

#include <string>

#include "tools/publish/tree/tree_lint.h"

namespace Publish {

// {"tree", "authority" (the first authority used, or null), "authorities", "manifest"
// (its verdict as the service's cycle names it, and what was read of it), "policy" (what
// the service takes of the Group Policy values: "checks", whether it checks at all;
// "mode" and "checkFrequencyDays", null when the policy sets none; "targets", per variant
// with a target prefix its "prefix" and "rollback"; "ignored", each value it ignores as
// {"value", "reason"}), "predictions", "problems", "warnings"}, on one line (JsonLine).
std::string LintJson(const std::string& treeDir, const LintReport& report);

}  // namespace Publish
