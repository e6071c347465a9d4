#pragma once

#include <string>
#include <vector>

#include "server/player_type.h"
#include "server/player_version.h"

namespace Publish {

// One client to predict: a variant installed at a version, on the release or the beta
// channel, with the digests of its installed player files (empty: unknown, no patch
// matches; digest64 set: 64-bit Windows, where both files must match).
struct InstalledClient {
  PlayerType type = PlayerType::ActiveX;
  PlayerVersion version;
  std::string digest32;
  std::string digest64;
};

struct LintOptions {
  std::vector<InstalledClient> installed;
  bool beta = false;
  bool windows8 = false;  // the clients run Windows 8 or later, where ActiveX is left alone
  std::string caPath;  // empty: packages are checked for their framing only
};

struct LintReport {
  std::vector<std::string> predictions;  // per installed client, what it would do
  std::vector<std::string> problems;     // one line each
};

// Reads the tree at treeDir with the service's own document readers and path code:
// every directory a client of either channel can be sent to (the current generation's,
// the loud version's, and every other generation directory present), each variant's
// version.xml and patch.xml there, and every package they lead to. Then predicts what
// each installed client would do, in update order (ActiveX, Plugin, Pepper): a client
// updates one variant per run, so every update after the first is marked ", once
// VARIANT is up to date (one variant per run)". Several clients of one variant are
// alternatives of one machine, not updates of it.
LintReport LintTree(const std::string& treeDir, const LintOptions& options);

}  // namespace Publish
