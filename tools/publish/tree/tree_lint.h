#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "security/tree_manifest.h"
#include "tools/publish/policy/policy_values.h"
#include "server/player_type.h"
#include "server/player_version.h"
#include "update/update_cycle.h"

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
  // The authorities to verify packages and the manifest against (the service may trust
  // several); empty: the one the tree records (kAuthorityFile, written by build), and
  // without that the framing only (a warning).
  std::vector<std::string> caPaths;
  // The machine's MachineGuid as stored (Rollout::IsMachineGuid), to predict its place in
  // staged rollouts exactly; empty: any machine, and an offer staged below 100% is
  // predicted both ways (in the rollout, held back).
  std::string machineGuid;
  // The machine's Group Policy values (lint --policy), read and applied as the service
  // does; empty: no policy key.
  std::vector<PolicyValue> policy;
};

// A variant's offer that names a rollout percentage ("rollout" in its version.xml).
struct StagedOffer {
  std::string document;  // "/pub/.../33/xml/version.xml"
  PlayerType type = PlayerType::ActiveX;
  PlayerVersion version;  // offered
  uint32_t percent = 0;   // of machines, 0 to 100
};

// A patch offer of a variant's patch.xml, as the client reads it: the installed player
// files' digests it applies to and its package. A client on 64-bit Windows matches both
// digests, so an offer without a valid hash64 is never taken there (the full installer
// is).
struct PatchOfferSeen {
  std::string document;  // "/pub/.../33/xml/patch.xml"
  PlayerType type = PlayerType::ActiveX;
  PlayerVersion version;  // what the package installs (version.xml's offer)
  std::string package;    // "/pub/.../33/install/patch/33.0.0.156/patch_all_win_pl_sgn.z"
  std::string hash32;     // as written; empty when the document gives none
  std::string hash64;
};

// How a client would stand with the tree's manifest (TreeManifest::kPath), as the
// service's cycle names it: Absent (none published; a warning, as clients that require
// one refuse the tree), Accepted, or a verdict that refuses the whole tree
// (Unavailable: past the size the service reads; BadSignature, Malformed, Expired).
struct ManifestStanding {
  UpdateCycle::ManifestVerdict verdict = UpdateCycle::ManifestVerdict::Absent;
  bool read = false;  // contents holds the manifest read (Accepted, Expired)
  TreeManifest::Contents contents;
  std::string problem;  // why the client refuses it
};

struct LintReport {
  std::vector<std::string> authorities;  // the authority files used, empty when none
  ManifestStanding manifest;
  bool currentMajorRead = false;  // the values below are currentmajor.xml's
  int32_t major = 0;
  int32_t majorBeta = 0;
  PlayerVersion loudVer;
  PlayerVersion loudVerBeta;
  std::vector<StagedOffer> staged;       // in the order the documents were checked
  std::vector<PatchOfferSeen> patches;   // every patch offer examined, in the same order
  std::vector<std::string> predictions;  // per installed client, what it would do
  std::vector<std::string> problems;     // one line each
  std::vector<std::string> warnings;     // what leaves clients without an update, yet is no fault
  // The service's reading of options.policy and the settings it decides with (silent
  // updating by pps.cfg, the policy over it).
  MachinePolicy policy;
};

// Reads the tree at treeDir with the service's own document readers and path code:
// every directory a client of either channel can be sent to (the current generation's,
// the loud version's, and every other generation directory present), each variant's
// version.xml and patch.xml there, and every package they lead to, and the tree's
// manifest: its signature and chain (for the manifest purpose), its content and expiry,
// and every file of the tree against it. Then predicts what
// each installed client would do, in update order (ActiveX, Plugin, Pepper): a client
// updates one variant per run, so every update after the first is marked ", once
// VARIANT is up to date (one variant per run)". A prediction never names a package
// that is missing or fails verification: that client gets nothing, and the problem is
// reported. Without installed clients, a generation one behind a channel's that would
// get nothing (its directory missing) is a warning.
// An offer staged to P% of machines (0 < P < 100) that a client would take is predicted
// as two lines, "in the rollout (P% of machines): ..." and "held back (100-P% of
// machines): nothing this check: ...", unless options.machineGuid names the machine:
// then one line with its number. A 0% rollout (a paused offer) offers the version to
// no machine: every machine is predicted "nothing: paused (rollout 0%): ...", and it is
// a warning; an update after a staged one says it comes sooner where that one is held
// back.
// A patch offer without a valid hash64 is a warning: 64-bit Windows clients, which must
// match both player files, get the full installer instead; a client predicted on 64-bit
// Windows (digest64 set) whose 32-bit file an offer matches is told why it gets no patch.
// A manifest the client would refuse (report.manifest) makes every prediction "nothing:
// the tree's manifest ...: the client refuses the whole tree". Under an accepted one, a
// document or package that it does not list, or not as it is, is refused by the client
// like a rejected or failed one; a package whose chain holds a revoked certificate fails
// verification.
// With Group Policy values (options.policy), each value the service ignores is a warning
// naming it and why ("Group Policy value AutoUpdateMode: wrong type ...: the service
// ignores it"), and the predictions are made with what it takes: a mode other than
// silent makes every prediction "nothing: Group Policy sets notify mode (AutoUpdateMode
// 1): the service does not check"; a variant with a target prefix is predicted by the
// record the service builds with it, so its head names the prefix and the directory it
// reads ("Plugin 33.0.0.1 (release, target prefix 32, reads /DIR)"), and it may be
// "nothing: held by the target prefix P (offer V)", "nothing: above the target prefix P,
// rollback off (offer V)", "nothing: above the target prefix P, and the offer V is no
// older version under it to roll back to", or "rollback by policy to V: full installer
// /PACKAGE (from INSTALLED)", never a patch.
LintReport LintTree(const std::string& treeDir, const LintOptions& options);

}  // namespace Publish
