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
  // The machine's MachineGuid as stored (Rollout::IsMachineGuid), to predict its place in
  // staged rollouts exactly; empty: any machine, and an offer staged below 100% is
  // predicted both ways (in the rollout, held back).
  std::string machineGuid;
};

// A variant's offer that names a rollout percentage ("rollout" in its version.xml).
struct StagedOffer {
  std::string document;   // "/pub/.../33/xml/version.xml"
  PlayerType type = PlayerType::ActiveX;
  PlayerVersion version;  // offered
  uint32_t percent = 0;   // of machines, 0 to 100
};

struct LintReport {
  std::string authority;                 // the authority file used, empty when none
  bool currentMajorRead = false;         // the values below are currentmajor.xml's
  int32_t major = 0;
  int32_t majorBeta = 0;
  PlayerVersion loudVer;
  PlayerVersion loudVerBeta;
  std::vector<StagedOffer> staged;       // in the order the documents were checked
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
// An offer staged to P% of machines (0 < P < 100) that a client would take is predicted
// as two lines, "in the rollout (P% of machines): ..." and "held back (100-P% of
// machines): nothing this check: ...", unless options.machineGuid names the machine:
// then one line with its number. A 0% rollout offers the version to no machine (a
// warning); an update after a staged one says it comes sooner where that one is held
// back.
LintReport LintTree(const std::string& treeDir, const LintOptions& options);

}  // namespace Publish
