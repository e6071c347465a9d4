#pragma once

#include <string>

#include "tools/publish/tree/tree_lint.h"

namespace Publish {

// One HTML page about the tree at treeDir, for people: per channel, a table of client
// generations (the current one, one behind, the loud version, two or more behind) by
// variant, each cell what such a client gets (full installer, patch, or nothing and
// why: lint's prediction for a client at the generation's lowest version, without
// installed files to match a patch; for an offer staged to part of the machines, the
// outcome in the rollout and the one held back), the documents each row's clients ask
// for, the staged rollouts (document, variant, version, percentage), the patch offers
// (document, variant, version, package, the player files' digests shortened with the
// whole on hover, and whether 64-bit Windows clients can take them), and the tree's
// problems and warnings, and the manifest (serial, expiry, files listed, revoked
// certificates, or none). options.caPaths as for lint; its installed clients and
// machineGuid are not used. Every text from the tree is escaped. With forecastSvg (the
// picture of pluvo-publish forecast), a section shows it, as an image (nothing in it
// runs). The page fits a window 1280 pixels wide: long paths wrap.
std::string TreeReportHtml(const std::string& treeDir, const LintOptions& options, const std::string& forecastSvg = "");

}  // namespace Publish
