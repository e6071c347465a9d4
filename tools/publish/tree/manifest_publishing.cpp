/*
 * Lists the files of a tree by size and SHA-256, signs that list as the manifest, and reads,
 * compares and renews it. A renewal goes through Renew, which finds the authorities, reads the
 * current manifest, checks the tree against it, derives the next serial, expiry, entries and
 * revocations, signs, and only then writes. Each new signature is verified under the authorities
 * before it can reach the disk. The functions share no state in memory: what one run leaves for
 * the next is the tree itself, and files in it change through ReplaceFile alone.
 */
#include "tools/publish/tree/manifest_publishing.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "security/certificate_policy.h"
#include "security/signature_verifier.h"
#include "tools/publish/tree/server_tree.h"
#include "tools/publish/tree/tree_builder.h"

namespace Publish {
namespace {

namespace fs = std::filesystem;
namespace SV = SignatureVerifier;

std::string Plural(size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// Reads in pieces of 64 KiB, so memory use does not grow with the file. entry is set only on
// success; an empty file gives size 0 and the digest of no bytes.
bool DigestFile(const fs::path& file, TreeManifest::Entry& entry, std::string& error) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    error = file.string() + ": cannot be read";
    return false;
  }
  Sha256::Hasher hasher;
  std::vector<char> buffer(1 << 16);
  uint64_t size = 0;
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    // The last, short read sets the stream's fail state but still delivers bytes, so they are
    // counted before the loop tests the stream again: 70000 bytes arrive as 65536 and then 4464.
    const std::streamsize got = in.gcount();
    if (got <= 0) break;
    hasher.Add(buffer.data(), static_cast<size_t>(got));
    size += static_cast<uint64_t>(got);
  }
  // The loop ends alike at the end of the file and on a read error; without this test a file read
  // in part would get a digest.
  if (in.bad()) {
    error = file.string() + ": cannot be read";
    return false;
  }
  if (size > TreeManifest::kMaxFileBytes) {
    error =
        file.string() + ": larger than a manifest lists (" + std::to_string(TreeManifest::kMaxFileBytes) + " bytes)";
    return false;
  }
  entry.size = size;
  entry.sha256 = hasher.Finish();
  return true;
}

std::string EntryText(const TreeManifest::Entry& entry) {
  return Plural(static_cast<size_t>(entry.size), "byte", "bytes") + ", SHA-256 " + Sha256::Hex(entry.sha256);
}

// Writes bytes to path through a new file beside it that is renamed over it: a reader
// sees the old manifest or the new one, never a part.
bool ReplaceFile(const fs::path& path, const Bytes& bytes, std::string& error) {
  // The new file stands in the same directory because rename cannot cross file systems, and the
  // process id keeps two running tools from sharing a name.
  const fs::path temporary = path.string() + ".new-" + std::to_string(::getpid());
  // O_EXCL makes an existing file or link of that name an error instead of something to write
  // into.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    error = temporary.string() + ": cannot be created: " + std::strerror(errno);
    return false;
  }
  size_t done = 0;
  bool good = true;
  while (good && done < bytes.size()) {
    // write may take fewer bytes than asked, so done advances by what was taken. An interrupted
    // call is repeated; a result of 0 counts as failure, so the loop cannot spin without progress.
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      good = false;
    else
      done += static_cast<size_t>(n);
  }
  // The bytes are flushed before the rename, so that a crash does not leave the final name on a
  // file whose data never reached the disk.
  good = good && ::fsync(fd) == 0;
  // close stands first in the condition so that it runs even when an earlier step failed;
  // otherwise the descriptor would leak.
  good = ::close(fd) == 0 && good;
  if (!good || ::rename(temporary.c_str(), path.c_str()) != 0) {
    error = path.string() + ": cannot be written: " + std::strerror(errno);
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

// Authorities given by the caller win over the one recorded in the tree. An empty result means
// failure, with error set.
std::vector<std::string> AuthoritiesOf(const std::string& treeDir, const std::vector<std::string>& caPaths,
                                       std::string& error) {
  if (!caPaths.empty()) return caPaths;
  const fs::path recorded = fs::path(treeDir) / kAuthorityFile;
  std::error_code code;
  if (fs::is_regular_file(recorded, code)) return {recorded.string()};
  error = treeDir + ": records no authority (" + kAuthorityFile + ", written by build): give --ca";
  return {};
}

}  // namespace

// Relative to the tree's folder, without a leading slash: ListTreeFiles compares it with relative
// paths, and Renew joins it to the folder.
std::string ManifestTreeFile() { return TreeFile(TreeManifest::kPath); }

TreeManifest::Entry EntryOf(const Bytes& bytes) {
  TreeManifest::Entry entry;
  entry.size = bytes.size();
  entry.sha256 = Sha256::Of(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  return entry;
}

// The keys are request paths, not file paths, so that they compare directly with a manifest's
// entries. One file that cannot be listed or read fails the whole listing, and files is then left
// as it was.
bool ListTreeFiles(const std::string& treeDir, std::map<std::string, TreeManifest::Entry>& files, std::string& error) {
  const fs::path root(treeDir);
  const std::string manifest = ManifestTreeFile();
  std::error_code code;
  std::map<std::string, TreeManifest::Entry> listed;
  for (fs::recursive_directory_iterator it(root, code), end; !code && it != end; it.increment(code)) {
    if (!it->is_regular_file()) continue;
    const std::string relative = it->path().lexically_relative(root).generic_string();
    // The manifest cannot list itself, since its own digest would change with its content.
    if (relative == manifest) continue;
    const std::string path = ServerPathOf(relative);
    if (!TreeManifest::IsPath(path)) {
      error = it->path().string() +
              ": its name is no request path a manifest lists (printable ASCII without "
              "blanks, at most " +
              std::to_string(TreeManifest::kMaxPathLength) + " characters)";
      return false;
    }
    if (!DigestFile(it->path(), listed[path], error)) return false;
  }
  if (code) {
    error = treeDir + ": cannot be listed: " + code.message();
    return false;
  }
  files = std::move(listed);
  return true;
}

// Walks both maps in step, which works because both are sorted by path. With /a and /c listed and
// /b and /c present, it reports /a as missing and /b as not listed, then compares the two entries
// of /c.
std::vector<std::string> ListingDifferences(const std::map<std::string, TreeManifest::Entry>& listed,
                                            const std::map<std::string, TreeManifest::Entry>& present) {
  std::vector<std::string> lines;
  auto l = listed.begin();
  auto p = present.begin();
  while (l != listed.end() || p != present.end()) {
    // The test for an exhausted side comes before the comparison of keys, because an end iterator
    // must not be dereferenced.
    if (p == present.end() || (l != listed.end() && l->first < p->first)) {
      lines.push_back(l->first + ": listed in the manifest but missing");
      ++l;
    } else if (l == listed.end() || p->first < l->first) {
      lines.push_back(p->first + ": not listed in the manifest");
      ++p;
    } else {
      if (l->second.size != p->second.size || l->second.sha256 != p->second.sha256) {
        lines.push_back(p->first + ": does not match the manifest: " + EntryText(p->second) +
                        "; listed: " + EntryText(l->second));
      }
      ++l;
      ++p;
    }
  }
  return lines;
}

// Signs, then verifies the result under caPaths for the manifest purpose, so that a wrong chain or
// authority shows here and not at the clients. message is set only when both steps succeed.
bool SignManifest(const ManifestSigner& signer, const TreeManifest::Contents& contents,
                  const std::vector<std::string>& caPaths, Bytes& message, std::string& error) {
  const std::string text = TreeManifest::Format(contents);
  Bytes signedMessage;
  if (!SignMessage(signer.cert, signer.key, signer.chain, Bytes(text.begin(), text.end()), SV::SignerPurpose::Manifest,
                   signedMessage, error)) {
    return false;
  }
  Verification how;
  how.purpose = SV::SignerPurpose::Manifest;
  Bytes content;
  if (!VerifyMessage(signedMessage, caPaths, how, content, error)) {
    error =
        "the manifest would not verify under " + AuthorityList(caPaths) + ": " + error +
        (signer.chain.empty() ? " (no --manifest-chain given: is the signer issued directly by the authority?)" : "");
    return false;
  }
  message = std::move(signedMessage);
  return true;
}

ManifestReading ReadManifest(const Bytes& message, const std::vector<std::string>& caPaths, int64_t now,
                             bool ignoreValidity) {
  ManifestReading reading;
  std::string unnamed;
  // Done before any check, so that a refused message can still be described by its signer; until
  // the verdict is known, this is only what the message says of itself. A failure here goes to
  // unnamed and does not affect the verdict.
  DescribePackageSigner(message, reading.signer, unnamed);
  if (message.size() > TreeManifest::kMaxSignedBytes) {
    reading.verdict = UpdateCycle::ManifestVerdict::Unavailable;
    reading.problem = "larger than the service reads (" + std::to_string(TreeManifest::kMaxSignedBytes) + " bytes)";
    return reading;
  }
  Verification how;
  how.purpose = SV::SignerPurpose::Manifest;
  how.ignoreValidity = ignoreValidity;
  Bytes content;
  // The content is parsed only after the signature holds, so a fault in an unsigned or altered
  // message is reported as BadSignature, not Malformed.
  if (!VerifyMessage(message, caPaths, how, content, reading.problem)) {
    reading.verdict = UpdateCycle::ManifestVerdict::BadSignature;
    return reading;
  }
  std::string fault;
  if (!TreeManifest::Parse(std::string_view(reinterpret_cast<const char*>(content.data()), content.size()),
                           reading.contents, fault)) {
    reading.verdict = UpdateCycle::ManifestVerdict::Malformed;
    reading.problem = "its content is not a manifest: " + fault;
    return reading;
  }
  // Expiry is judged last, so contents is already filled when the verdict is Expired; Renew
  // depends on that.
  if (TreeManifest::Judge(reading.contents, now, 0) == TreeManifest::Standing::Expired) {
    reading.verdict = UpdateCycle::ManifestVerdict::Expired;
    reading.problem = "expired at " + TreeManifest::FormatTime(reading.contents.expires);
    return reading;
  }
  reading.verdict = UpdateCycle::ManifestVerdict::Accepted;
  return reading;
}

// Tells the kind of message by the first line of its content. The signature is not verified, so
// true does not mean that the manifest is genuine.
bool IsManifestMessage(const Bytes& message) {
  std::vector<uint8_t> detached;
  SV::ByteView content;
  uint32_t code = 0;
  if (!SV::SplitSignedData({message.data(), message.size()}, detached, content, code)) return false;
  // The line end belongs to the comparison, so a longer first line that merely begins with the
  // header does not match.
  const std::string header = std::string(TreeManifest::kHeader) + "\n";
  return content.size >= header.size() && std::memcmp(content.data, header.data(), header.size()) == 0;
}

std::string ManifestSummary(const TreeManifest::Contents& contents) {
  return "serial " + std::to_string(contents.serial) + ", expires " + TreeManifest::FormatTime(contents.expires) +
         ", " + Plural(contents.files.size(), "file", "files") + ", " +
         Plural(contents.revoked.size(), "revoked certificate", "revoked certificates");
}

bool ParseSerial(const std::string& text, uint64_t& serial) { return TreeManifest::ParseSerial(text, serial); }

namespace {

// RenewTreeManifest and RenewTreeManifestWith: the tree must match its current manifest;
// the new one lists changed in place of the files' current entries.
bool Renew(const std::string& treeDir, const ManifestRenewal& renewal, const std::map<std::string, Bytes>& changed,
           TreeManifest::Contents& written, std::vector<std::string>& warnings, std::string& error) {
  // Every check, and the signing itself, comes before the first write, so a refused renewal leaves
  // the tree unchanged.
  const std::vector<std::string> authorities = AuthoritiesOf(treeDir, renewal.caPaths, error);
  if (authorities.empty()) return false;
  const fs::path file = fs::path(treeDir) / ManifestTreeFile();
  std::error_code code;
  if (!fs::is_regular_file(file, code)) {
    error = treeDir + ": holds no manifest (/" + ManifestTreeFile() +
            "): build writes one with --manifest-cert and --manifest-key";
    return false;
  }
  Bytes current;
  if (!ReadFileBytes(file.string(), current, error)) return false;
  const ManifestReading reading = ReadManifest(current, authorities, renewal.now, true);
  // Expired is accepted too, so a tree whose manifest has run out can still be renewed. Under the
  // other verdicts there is no verified list to start from.
  if (reading.verdict != UpdateCycle::ManifestVerdict::Accepted &&
      reading.verdict != UpdateCycle::ManifestVerdict::Expired) {
    error =
        file.string() + ": the current manifest is refused: " + reading.problem + " (build the tree anew to make one)";
    return false;
  }
  std::map<std::string, TreeManifest::Entry> present;
  // The changed files are not on disk yet, so the tree has to match the old list exactly.
  // Otherwise a renewal would sign entries that differ from the files beside it.
  if (!ListTreeFiles(treeDir, present, error)) return false;
  const std::vector<std::string> differences = ListingDifferences(reading.contents.files, present);
  if (!differences.empty()) {
    error = treeDir + ": the tree no longer matches its manifest (" +
            Plural(differences.size(), "difference", "differences") + "; " + differences.front() +
            "): build the tree anew; a refresh signs the same list again";
    return false;
  }

  // Starting from a copy carries over the entries and all earlier revocations; a renewal can add
  // to the revoked set but not take from it.
  TreeManifest::Contents next = reading.contents;
  // A time of zero or less becomes 1, since a negative one cast to unsigned would give a huge
  // serial.
  const uint64_t now = renewal.now > 0 ? static_cast<uint64_t>(renewal.now) : 1;
  if (renewal.serial) {
    if (*renewal.serial <= reading.contents.serial) {
      error = "--serial " + std::to_string(*renewal.serial) + ": not above the current manifest's serial " +
              std::to_string(reading.contents.serial) + " (clients refuse a manifest older than one they accepted)";
      return false;
    }
    next.serial = *renewal.serial;
  } else {
    if (reading.contents.serial >= TreeManifest::kMaxSerial) {
      error = file.string() + ": the current serial is the highest there is: no serial above it";
      return false;
    }
    // The signing time serves as the serial unless that would not rise: at time 1000 a current
    // serial of 900 gives 1000, and one of 1000 gives 1001. The test above keeps the addition
    // within kMaxSerial.
    next.serial = std::max(now, reading.contents.serial + 1);
  }
  next.expires = renewal.expires.value_or(renewal.now + kDefaultManifestSeconds);
  // An expiry equal to the signing time is refused as well, as such a manifest would have no time
  // in which it is valid.
  if (next.expires <= renewal.now) {
    error = "--expires " + TreeManifest::FormatTime(next.expires) + ": not after the signing time " +
            TreeManifest::FormatTime(renewal.now);
    return false;
  }
  for (const auto& [relative, bytes] : changed) {
    // Only files already listed can be replaced this way; a new path is an error, not an added
    // entry.
    const auto listed = next.files.find(ServerPathOf(relative));
    if (listed == next.files.end()) {
      error = ServerPathOf(relative) + ": not a file the manifest lists";
      return false;
    }
    listed->second = EntryOf(bytes);
  }
  size_t added = 0;
  // insert reports false for a digest already in the set, so added counts the new ones. One new
  // digest among several is enough to go on, and a renewal without any revocation is not stopped
  // below.
  for (const Sha256::Digest& digest : renewal.revoke) added += next.revoked.insert(digest).second ? 1 : 0;
  if (!renewal.revoke.empty() && added == 0) {
    error = renewal.revoke.size() == 1
                ? "the certificate " + Sha256::Hex(*renewal.revoke.begin()) + " is already revoked: nothing to do"
                : "every certificate given is already revoked: nothing to do";
    return false;
  }

  Bytes message;
  if (!SignManifest(renewal.signer, next, authorities, message, error)) return false;
  // The files go first and the manifest last, so the new manifest is not in place before the files
  // it lists. If a file cannot be written, the old manifest stays.
  for (const auto& [relative, bytes] : changed) {
    if (!ReplaceFile(fs::path(treeDir) / relative, bytes, error)) return false;
  }
  if (!ReplaceFile(file, message, error)) return false;
  written = next;
  // The whole revoked set is used, not just the digests added now, so packages hit by an earlier
  // revocation are named again.
  if (!renewal.revoke.empty()) warnings = PackagesSignedByRevoked(treeDir, authorities, next.revoked);
  return true;
}

}  // namespace

bool RenewTreeManifest(const std::string& treeDir, const ManifestRenewal& renewal, TreeManifest::Contents& written,
                       std::vector<std::string>& warnings, std::string& error) {
  return Renew(treeDir, renewal, {}, written, warnings, error);
}

bool RenewTreeManifestWith(const std::string& treeDir, const ManifestRenewal& renewal,
                           const std::map<std::string, Bytes>& changed, TreeManifest::Contents& written,
                           std::string& error) {
  std::vector<std::string> unused;
  // Warnings about revoked package signers are dropped here; revocations in renewal still take
  // effect.
  return Renew(treeDir, renewal, changed, written, unused, error);
}

bool ReplaceFileBytes(const std::string& path, const Bytes& bytes, std::string& error) {
  return ReplaceFile(path, bytes, error);
}

// Tries each file of the tree as a package and reports those that fail for revocation alone. It is
// a source of warnings: a file that cannot be read or is not framed as a package is passed over
// without an error.
std::vector<std::string> PackagesSignedByRevoked(const std::string& treeDir, const std::vector<std::string>& caPaths,
                                                 const std::set<Sha256::Digest>& revoked) {
  std::vector<std::string> lines;
  if (revoked.empty()) return lines;
  const fs::path root(treeDir);
  const std::string manifest = ManifestTreeFile();
  std::error_code code;
  for (fs::recursive_directory_iterator it(root, code), end; !code && it != end; it.increment(code)) {
    if (!it->is_regular_file()) continue;
    const std::string relative = it->path().lexically_relative(root).generic_string();
    if (relative == manifest || relative == kAuthorityFile) continue;
    Bytes package, content;
    std::string error;
    if (!ReadFileBytes(it->path().string(), package, error) || !CheckPackageFraming(package, error)) continue;
    Verification how;
    how.revoked = &revoked;
    uint32_t rule = 0;
    // rule separates revocation from other reasons to refuse a package, which are not reported
    // here.
    if (!VerifyMessage(package, caPaths, how, content, error, &rule) && rule == SV::kErrorRevoked) {
      lines.push_back(ServerPathOf(relative) + ": " + error + ": clients refuse it; sign it anew and build the tree");
    }
  }
  // Directory order is unspecified, so sorting keeps the output the same from run to run.
  std::sort(lines.begin(), lines.end());
  return lines;
}

}  // namespace Publish
