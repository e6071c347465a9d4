#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "security/sha256.h"
#include "tools/publish/tree/manifest_publishing.h"
#include "tools/publish/description/release_description.h"

namespace Publish {

// The file at the tree's root that records the authority the tree was built for (its
// certificate, DER): lint verifies the packages against it when given no other. A
// certificate is public; a web server may serve it.
inline constexpr const char* kAuthorityFile = ".pluvo-publish-ca.der";

// Writes the update server's tree for description into treeDir (which must not exist
// or be empty): "currentmajor.xml", every directory's "version.xml" and "patch.xml",
// and every package at the path the service requests it from. Files the description
// names are relative to baseDir. The same description and files give the same tree,
// byte for byte. Every package must pass the service's check under the authority
// caPath (DER or PEM), whose certificate is written as kAuthorityFile. False with error
// set (one line, naming the field at fault where there is one); nothing is written
// unless every input was read and checked.
//
// A variant's rollout on a schedule is written as the step in force at `at` (seconds
// since 1970 UTC), so that building at each step's time publishes the ramp.
//
// With manifest, the tree also gets its signed manifest (TreeManifest::kPath): every
// other file of the tree with its size and SHA-256, the serial, the expiry and the
// revoked certificates given, signed by the manifest signer, which must verify under
// caPath for the manifest purpose. A package whose chain holds a revoked certificate is
// refused, as the service would refuse it.
struct BuildManifest {
  ManifestSigner signer;
  uint64_t serial = 0;
  int64_t expires = 0;  // seconds since 1970 UTC
  std::set<Sha256::Digest> revoked;
};
bool BuildTree(const ReleaseDescription& description, const std::string& baseDir, const std::string& treeDir,
               const std::string& caPath, const BuildManifest* manifest, int64_t at, std::string& error);

}  // namespace Publish
