#pragma once

// The tree's signed manifest as the publisher makes and keeps it: the list of every file
// the server may hand out (security/tree_manifest.h, the one reader and writer of its
// text), signed by a manifest signer as a PKCS #7 message at TreeManifest::kPath, then
// re-signed from a timer with a new serial and expiry, and with certificates revoked.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "security/tree_manifest.h"
#include "tools/publish/signing/package_signing.h"
#include "update/update_cycle.h"

namespace Publish {

// The manifest's relative file name in a tree.
std::string ManifestTreeFile();

// A manifest's expiry when none is given: seven days after signing.
inline constexpr int64_t kDefaultManifestSeconds = 7 * 86400;
// Lint warns when the manifest expires within this long.
inline constexpr int64_t kExpiringSoonSeconds = 48 * 3600;

// The manifest signer's files: certificate (PEM), key (PEM), intermediates (PEM, may be
// empty).
struct ManifestSigner {
  std::string cert;
  std::string key;
  std::string chain;
};

// The entry of a file of the given bytes.
TreeManifest::Entry EntryOf(const Bytes& bytes);

// Every regular file below treeDir but the manifest, by request path (ServerPathOf),
// with its size and SHA-256, read from the disk. False with error set when a file
// cannot be read, or its name cannot be a request path (not printable ASCII without
// blanks, or longer than TreeManifest::kMaxPathLength).
bool ListTreeFiles(const std::string& treeDir, std::map<std::string, TreeManifest::Entry>& files, std::string& error);

// The differences between what a manifest lists and the files there are, one line each
// ("/path: not listed in the manifest", "/path: listed in the manifest but missing",
// "/path: does not match the manifest: 1183 bytes, SHA-256 ...; listed: ..."), in path
// order. Empty when they agree.
std::vector<std::string> ListingDifferences(const std::map<std::string, TreeManifest::Entry>& listed,
                                            const std::map<std::string, TreeManifest::Entry>& present);

// Signs the text of contents as the service's manifest: a PKCS #7 signed-data message,
// content attached, SHA-256, the signer's certificate and chain carried. False with
// error naming the rule when the signer would be refused for the manifest purpose
// (CheckCarriedChain), or the message does not verify under any of caPaths.
bool SignManifest(const ManifestSigner& signer, const TreeManifest::Contents& contents,
                  const std::vector<std::string>& caPaths, Bytes& message, std::string& error);

// A manifest message read as the service reads it.
struct ManifestReading {
  // Accepted, BadSignature, Malformed or Expired (Absent is for the caller to say).
  UpdateCycle::ManifestVerdict verdict = UpdateCycle::ManifestVerdict::Absent;
  TreeManifest::Contents contents;  // Accepted and Expired
  std::string problem;              // why it is not accepted: one line
  std::string signer;               // the signer's certificate described, when it carries one
};

// Verifies message for the manifest purpose under any of caPaths (with
// ignoreValidity, validity periods play no part: a manifest signed by a signer since
// expired is still the tree's), reads its content and judges its expiry at now.
ManifestReading ReadManifest(const Bytes& message, const std::vector<std::string>& caPaths, int64_t now,
                             bool ignoreValidity = false);

// Whether message is a signed-data message whose content is a manifest text (its first
// line TreeManifest::kHeader), whoever signed it.
bool IsManifestMessage(const Bytes& message);

// "serial 1767312000, expires 2027-01-09T02:40:00Z, 23 files, 1 revoked certificate".
std::string ManifestSummary(const TreeManifest::Contents& contents);

// A serial from the command line: false unless text is decimal, 1 to
// TreeManifest::kMaxSerial, without sign or leading zero.
bool ParseSerial(const std::string& text, uint64_t& serial);

// How a tree's manifest is to be signed anew: the expiry (default: now and
// kDefaultManifestSeconds), the serial (default: now in seconds, and in any case above
// the current one), certificates to add to the revoked list.
struct ManifestRenewal {
  ManifestSigner signer;
  // The authorities the current manifest and the new one must verify under; empty: the
  // one the tree records (kAuthorityFile).
  std::vector<std::string> caPaths;
  std::optional<int64_t> expires;
  std::optional<uint64_t> serial;
  std::set<Sha256::Digest> revoke;
  int64_t now = 0;
};

// Re-signs the manifest of the tree at treeDir: it must verify under the authorities
// (validity periods aside) and list exactly the tree's files, else nothing is written
// and error says why (a changed tree is a build's job). A serial not above the current
// one, an expiry not after now, or nothing new to revoke is refused too. The new
// message replaces the old one in one step (a file beside it, renamed over it).
// written receives the contents signed; warnings, packages of the tree that the revoked
// list now refuses.
bool RenewTreeManifest(const std::string& treeDir, const ManifestRenewal& renewal, TreeManifest::Contents& written,
                       std::vector<std::string>& warnings, std::string& error);

// RenewTreeManifest with files of the tree changed: changed maps relative file names of
// files the current manifest lists to their new bytes. Everything is checked and the new
// manifest signed before anything is written; then each changed file is replaced in one
// step, and the manifest last. A client that reads a changed file before the new
// manifest is there refuses that file for one check (it does not match), and takes it
// from the next.
bool RenewTreeManifestWith(const std::string& treeDir, const ManifestRenewal& renewal,
                           const std::map<std::string, Bytes>& changed, TreeManifest::Contents& written,
                           std::string& error);

// Writes bytes to path through a new file beside it that is renamed over it: a reader
// sees the old file or the new one, never a part.
bool ReplaceFileBytes(const std::string& path, const Bytes& bytes, std::string& error);

// The tree files (request paths) of the packages below treeDir that carry a certificate
// of revoked in the chain the service walks, each with the line that says so.
std::vector<std::string> PackagesSignedByRevoked(const std::string& treeDir, const std::vector<std::string>& caPaths,
                                                 const std::set<Sha256::Digest>& revoked);

}  // namespace Publish
