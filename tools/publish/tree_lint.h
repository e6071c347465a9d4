#pragma once

#include <cstdint>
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
  // The authority to verify packages against; empty: the one the tree records
  // (kAuthorityFile, written by build), and without that the framing only (a warning).
  std::string caPath;
};

struct LintReport {
  std::string authority;                 // the authority file used, empty when none
  bool currentMajorRead = false;         // the values below are currentmajor.xml's
  int32_t major = 0;
  int32_t majorBeta = 0;
  PlayerVersion loudVer;
  PlayerVersion loudVerBeta;
  std::vector<std::string> predictions;  // per installed client, what it would do
  std::vector<std::string> problems;     // one line each
  std::vector<std::string> warnings;     // what leaves clients without an update, yet is no fault
};

// Reads the tree at treeDir with the service's own document readers and path code:
// every directory a client of either channel can be sent to (the current generation's,
// the loud version's, and every other generation directory present), each variant's
// version.xml and patch.xml there, and every package they lead to. Then predicts what
// each installed client would do, in update order (ActiveX, Plugin, Pepper): a client
// updates one variant per run, so every update after the first is marked ", once
// VARIANT is up to date (one variant per run)". A prediction never names a package
// that is missing or fails verification: that client gets nothing, and the problem is
// reported. Without installed clients, a generation one behind a channel's that would
// get nothing (its directory missing) is a warning.
LintReport LintTree(const std::string& treeDir, const LintOptions& options);

}  // namespace Publish
