/*
 * Builds a whole update tree in memory from a release description and writes it only once
 * everything has passed. BuildTree fills one PendingTree: the authority's certificate, the
 * current-major document, the directories of both channels and last the manifest, which lists what
 * was added before it. Paths of documents and packages come from the records the service composes
 * its requests with, so the tree lies where clients look. The helpers return false with error set,
 * and BuildTree stops at the first failure, before treeDir is touched.
 */
#include "tools/publish/tree/tree_builder.h"

#include <filesystem>
#include <map>
#include <system_error>

#include "server/player_update.h"
#include "tools/publish/signing/package_signing.h"
#include "tools/publish/text/text_escape.h"
#include "tools/publish/tree/server_tree.h"

namespace Publish {
namespace {

namespace fs = std::filesystem;

constexpr const char* kXmlDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";

// The leading space lets calls be chained straight after an element's name. Only value goes
// through XmlText; name is written as it stands.
std::string Attribute(const char* name, const std::string& value) {
  return std::string(" ") + name + "=\"" + XmlText(value) + "\"";
}

Bytes ToBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The tree as it is to be written: relative file name to contents, in name order.
class PendingTree {
 public:
  // emplace leaves an existing entry alone and reports it, so two parts of a description can never
  // silently overwrite each other's file. field names the later of the two in the error.
  bool Add(const std::string& file, Bytes contents, const std::string& field, std::string& error) {
    if (!files_.emplace(file, std::move(contents)).second) {
      error = field + ": /" + file + " is already filled by another part of the description";
      return false;
    }
    return true;
  }
  // Stops at the first failure, and files written before it stay on the disk.
  bool Write(const fs::path& root, std::string& error) const {
    for (const auto& [file, contents] : files_) {
      const fs::path target = root / file;
      std::error_code code;
      // A folder that exists already is no error here, so files that share one need no
      // bookkeeping.
      fs::create_directories(target.parent_path(), code);
      if (code) {
        error = target.parent_path().string() + ": cannot be created: " + code.message();
        return false;
      }
      if (!WriteFileBytes(target.string(), contents, error)) return false;
    }
    return true;
  }
  const std::map<std::string, Bytes>& Files() const { return files_; }

 private:
  std::map<std::string, Bytes> files_;
};

// version: the variant's release, which the installer inside must name as its product
// version, so that no client is given an installer of another release than it was
// offered.
bool ReadPackage(const fs::path& baseDir, const std::string& name, const std::string& field,
                 const PlayerVersion& version, Bytes& package, const std::string& caPath,
                 const std::set<Sha256::Digest>* revoked, std::string& error) {
  if (!ReadFileBytes((baseDir / name).string(), package, error)) {
    error = field + ": " + error;
    return false;
  }
  // Asked before the full verification so that a file that was never signed gets the hint about
  // signing instead of an error about its certificates.
  if (!CheckPackageFraming(package, error)) {
    error = field + ": " + name + ": " + error + " (sign it with \"pluvo-publish sign\")";
    return false;
  }
  Bytes content;
  Verification how;
  // Null when the tree gets no manifest; there is no revoked list to hold the package against
  // then.
  how.revoked = revoked;
  if (!VerifyMessage(package, {caPath}, how, content, error)) {
    error = field + ": " + name + ": the service would refuse it under the tree's authority " + caPath + ": " + error;
    return false;
  }
  // An empty answer means the installer names the expected version.
  const std::string mismatch = InstallerVersionProblem(package, version);
  if (!mismatch.empty()) {
    error = field + ": " + name + ": " + mismatch;
    return false;
  }
  return true;
}

// A named file wins: its SHA-256 is computed here and given is ignored. Without a file, given is
// passed on unchanged, even when it is empty, so an offer with neither hash64 nor file64 is
// written with an empty hash64.
bool DigestOf(const fs::path& baseDir, const std::string& given, const std::string& file, const std::string& field,
              std::string& digest, std::string& error) {
  if (file.empty()) {
    digest = given;
    return true;
  }
  Bytes contents;
  if (!ReadFileBytes((baseDir / file).string(), contents, error)) {
    error = field + ": " + error;
    return false;
  }
  if (contents.empty()) {
    error = field + ": " + file + " is empty: the client computes no digest of an empty file, so it never matches";
    return false;
  }
  digest = Sha256Hex(contents);
  return true;
}

// One server directory of a channel: its version.xml, patch.xml and packages.
bool AddDirectory(const ReleaseDescription& description, const ChannelRelease& channel, DirectoryRole role,
                  const std::vector<VariantRelease>& variants, const fs::path& baseDir, const std::string& caPath,
                  const std::set<Sha256::Digest>* revoked, int64_t at, PendingTree& tree, std::string& error) {
  const ChannelRelease& release = description.release;
  const ChannelRelease& beta = description.beta;
  // One version stands for all clients of this role, so every variant below is resolved against
  // the same directory.
  const PlayerVersion installed = RepresentativeInstalled(channel, role);

  std::string versionXml = std::string(kXmlDeclaration) + "<version>\n";
  std::string patchXml = kXmlDeclaration;
  bool anyOffer = false;
  // Each variant's record sets both again. The two documents are written once, after the loop, so
  // the variants of one role have to agree on these paths.
  std::wstring versionPath, patchPath;
  for (const VariantRelease& variant : variants) {
    PlayerUpdate record = ClientRecord(variant.type, release.major, beta.major, release.loudVersion, beta.loudVersion,
                                       installed, channel.beta);
    versionPath = record.VersionXmlPath();
    patchPath = record.PatchXmlPath();

    versionXml += std::string("  <") + PlayerTypeElementName(variant.type) +
                  Attribute("major", std::to_string(variant.version.major)) +
                  Attribute("minor", std::to_string(variant.version.minor)) +
                  Attribute("buildMajor", std::to_string(variant.version.buildMajor)) +
                  Attribute("buildMinor", std::to_string(variant.version.buildMinor));
    if (!variant.minVersion.IsZero()) versionXml += Attribute("minVer", AsciiText(variant.minVersion.text));
    // Each variant's own: a document of several variants may stage one and offer another
    // to every machine. Services without staged rollouts ignore the attribute.
    if (const std::optional<uint32_t> rollout = RolloutAt(variant, at)) {
      versionXml += Attribute("rollout", std::to_string(*rollout));
    }
    versionXml += "/>\n";

    Bytes installer;
    if (!ReadPackage(baseDir, variant.installer, variant.field + ".installer", variant.version, installer, caPath,
                     revoked, error)) {
      return false;
    }
    // Adding the package at the path the record asks for also catches two variants that would fill
    // the same file.
    if (!tree.Add(TreeFile(record.InstallerPath()), std::move(installer), variant.field + ".installer", error)) {
      return false;
    }

    for (const PatchOffer& offer : variant.patches) {
      std::string hash32, hash64;
      if (!DigestOf(baseDir, offer.hash32, offer.file32, offer.field + ".file32", hash32, error) ||
          !DigestOf(baseDir, offer.hash64, offer.file64, offer.field + ".file64", hash64, error)) {
        return false;
      }
      // PatchUrl() below depends on the folder set here, so this has to come first for each offer.
      // The record is shared by the variant's offers, and each call replaces the folder of the
      // offer before.
      if (!record.SetPatchUrl(std::wstring(offer.path.begin(), offer.path.end()))) {
        error = offer.field + ".path: not a folder name the client accepts";
        return false;
      }
      Bytes package;
      // A patch package is held against the version it updates to, the same one as the full
      // installer, not against the version it is applied to.
      if (!ReadPackage(baseDir, offer.package, offer.field + ".package", variant.version, package, caPath, revoked,
                       error)) {
        return false;
      }
      if (!tree.Add(TreeFile(record.PatchUrl()), std::move(package), offer.field + ".package", error)) return false;
      // Each offer gets a patch element of its own, and only after its package has been checked
      // and added, so the document names no package that the tree lacks.
      patchXml += std::string("<patch>\n  <") + PlayerTypeElementName(variant.type) + Attribute("hash32", hash32) +
                  Attribute("hash64", hash64) + Attribute("path", offer.path) + "/>\n</patch>\n";
      anyOffer = true;
    }
  }
  versionXml +=
      "  <SAUConfig" + Attribute("checkFrequency", std::to_string(description.checkFrequency)) + "/>\n</version>\n";
  // The client asks for patch.xml whenever a variant of the directory is out of date; an
  // offer without entries says "no patch" without making it reject the document.
  if (!anyOffer) patchXml += "<patch/>\n";

  // Names the directory in an error, as the channel's field and the role joined by a dot. Add
  // fails here when two roles resolve to the same directory, since the first has filled its
  // documents already.
  const std::string field = channel.field + "." + DirectoryRoleName(role);
  return tree.Add(TreeFile(versionPath), ToBytes(versionXml), field, error) &&
         tree.Add(TreeFile(patchPath), ToBytes(patchXml), field, error);
}

// A loud version that is zero leaves its attribute out altogether. With release major 33, beta
// major 34 and no loud versions, the Player element carries just major="33" and majorBeta="34".
std::string CurrentMajorXml(const ReleaseDescription& description) {
  std::string xml = std::string(kXmlDeclaration) + "<version>\n  <Player" +
                    Attribute("major", std::to_string(description.release.major)) +
                    Attribute("majorBeta", std::to_string(description.beta.major));
  if (!description.release.loudVersion.IsZero())
    xml += Attribute("loudVer", AsciiText(description.release.loudVersion.text));
  if (!description.beta.loudVersion.IsZero())
    xml += Attribute("loudVerBeta", AsciiText(description.beta.loudVersion.text));
  return xml + "/>\n</version>\n";
}

bool PrepareTreeDir(const fs::path& treeDir, std::string& error) {
  std::error_code code;
  if (fs::exists(treeDir, code)) {
    // is_directory comes first because is_empty also answers for ordinary files. On an error
    // either call returns false, so a folder that cannot be examined is refused like a full one.
    if (!fs::is_directory(treeDir, code) || !fs::is_empty(treeDir, code)) {
      error = treeDir.string() + ": exists and is not an empty folder";
      return false;
    }
    return true;
  }
  fs::create_directories(treeDir, code);
  if (code) {
    error = treeDir.string() + ": cannot be created: " + code.message();
    return false;
  }
  return true;
}

// The signed manifest of every file of tree.
bool AddManifest(const BuildManifest& manifest, const std::string& caPath, PendingTree& tree, std::string& error) {
  TreeManifest::Contents contents;
  contents.serial = manifest.serial;
  contents.expires = manifest.expires;
  contents.revoked = manifest.revoked;
  // Covers what has been added up to this point. The manifest itself goes in after the loop and so
  // is not listed, and a file added later would be missing from the list.
  for (const auto& [file, bytes] : tree.Files()) contents.files[ServerPathOf(file)] = EntryOf(bytes);
  Bytes message;
  if (!SignManifest(manifest.signer, contents, {caPath}, message, error)) {
    error = "--manifest-cert " + manifest.signer.cert + ": " + error;
    return false;
  }
  return tree.Add(ManifestTreeFile(), std::move(message), "--manifest-cert", error);
}

}  // namespace

bool BuildTree(const ReleaseDescription& description, const std::string& baseDir, const std::string& treeDir,
               const std::string& caPath, const BuildManifest* manifest, int64_t at, std::string& error) {
  PendingTree tree;
  Bytes authority;
  // The certificate goes through the pending tree like any other file, so the manifest lists it
  // too.
  if (!ReadAuthorityDer(caPath, authority, error) || !tree.Add(kAuthorityFile, std::move(authority), "--ca", error)) {
    return false;
  }
  if (!tree.Add(TreeFile(ServerPath::kCurrentMajorDocument), ToBytes(CurrentMajorXml(description)), "release", error)) {
    return false;
  }
  for (const ChannelRelease* channel : {&description.release, &description.beta}) {
    for (const auto& [role, variants] : channel->directories) {
      // The revoked list is lent from the caller's manifest, so packages are refused while the
      // tree is being gathered and not only once the manifest is signed.
      if (!AddDirectory(description, *channel, role, variants, baseDir, caPath, manifest ? &manifest->revoked : nullptr,
                        at, tree, error)) {
        return false;
      }
    }
  }
  // Has to stay the last addition, because AddManifest lists the files the pending tree holds at
  // that moment.
  if (manifest && !AddManifest(*manifest, caPath, tree, error)) return false;
  // First contact with treeDir: a description that failed above leaves it as it was.
  return PrepareTreeDir(treeDir, error) && tree.Write(treeDir, error);
}

}  // namespace Publish
