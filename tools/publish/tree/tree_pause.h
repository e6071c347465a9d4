#pragma once

// Pausing a variant's offer in a tree already built: every version.xml that offers the
// variant gives it rollout="0", so that no machine starts its update from the next
// check on, while the documents' other offers, the packages and the rest of the tree
// stay as they are. A tree with a signed manifest gets the manifest signed anew with
// the documents' new sizes and digests.

#include <optional>
#include <string>
#include <vector>

#include "server/player_type.h"
#include "tools/publish/tree/manifest_publishing.h"

namespace Publish {

struct PauseOutcome {
  std::vector<std::string> paused;                 // request paths of the documents changed, in path order
  std::vector<std::string> already;                // documents whose offer was at 0% already
  std::optional<TreeManifest::Contents> manifest;  // the manifest signed, when the tree has one
};

// Sets type's offer to 0% in every version.xml below treeDir that the service reads an
// offer of type from (its "rollout" attribute replaced or added; nothing else of the
// document changes, and every document is read back by the service's own reader to
// give 0% for type and the same offers as before for the other variants). With the
// tree's manifest (TreeManifest::kPath), renewal is required and the manifest is signed
// anew as RenewTreeManifestWith does: the tree must match the current manifest first.
// A tree without one must be given no renewal. False with error set, and nothing
// written, when no document offers type, a document cannot be read or changed so, or
// the manifest cannot be renewed. When every offer is at 0% already, nothing is
// written and outcome.paused is empty.
bool PauseVariant(const std::string& treeDir, PlayerType type, const ManifestRenewal* renewal, PauseOutcome& outcome,
                  std::string& error);

}  // namespace Publish
