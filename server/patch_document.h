#pragma once

#include <functional>
#include <memory>
#include <string>

#include "server/document_verdict.h"
#include "server/file_digest.h"
#include "server/player_update.h"

// A variant's "patch.xml": patch offers, each with the digests of the installed player
// files it applies to and the folder of its package. The first offer whose digests
// match the installed files decides; the offers after it are neither examined nor
// logged.
namespace PatchDocument {

inline constexpr int kLogNoMemoryForDocument = 1443;  // warning
inline constexpr int kLogMalformed = 1444;            // warning: not well-formed, or nested too deep
inline constexpr int kLogNoPatchElement = 1445;       // warning
inline constexpr int kLogNoEntry = 1447;              // warning: an offer without the variant's entry
inline constexpr int kLogIncompleteEntry = 1446;      // warning: "hash32", "hash64" or an accepted "path" missing

// What each code means for the document. kLogNoEntry is written for each offer without
// the variant's entry while the walk goes on: a walk to the end is still accepted.
inline constexpr DocumentFault kFaults[] = {
    {kLogNoMemoryForDocument, DocumentVerdict::Kind::Rejected},    {kLogMalformed, DocumentVerdict::Kind::Rejected},
    {kLogNoPatchElement, DocumentVerdict::Kind::Rejected},         {kLogNoEntry, DocumentVerdict::Kind::NoOffer},
    {kLogIncompleteEntry, DocumentVerdict::Kind::EntryIncomplete},
};

// Sets record.patchMatched from the installed files and record.hash32/hash64.
using DigestCheck = std::function<void(PlayerUpdate& record)>;

// CheckPatchDigests over the given registry, digester and facts (which must outlive it).
DigestCheck InstalledFileCheck(const RegistryPort& registry, const FileDigester& digests, const PlatformFacts& facts);

// A patch package folder taken from a document becomes part of a request path, so only
// a plain name passes: letters, digits, ".", "-" and "_", not empty, without "..".
bool IsAcceptedPatchPath(const char* path);

// The match rule: expected is exactly 64 characters, digest is exactly 64 characters,
// and they are equal byte for byte (upper-case digits never match a digest).
bool DigestMatches(const std::string& expected, const char* digest);

}  // namespace PatchDocument

// Walks the zero-terminated body's offers for record's variant: the first top-level
// "patch" element and every top-level element after it. For each offer examined while
// nothing has matched, sets hash32, hash64 and patchUrl from its entry and runs check.
// Accepted when the list was walked to its end; otherwise the verdict of the fault that
// ended it (either with the count of offers passed without the variant's entry) (parse faults, no "patch", or an
// examined entry that lacks "hash32", "hash64" or an accepted "path"), keeping what earlier entries set. A null text or
// an empty slot returns NotRead without logging.
DocumentVerdict ParsePatchDocument(const std::unique_ptr<PlayerUpdate>& record, const char* text,
                                   const PatchDocument::DigestCheck& check);

// Sets record.patchMatched: the digest of the file named by the variant's "PlayerPath"
// (32-bit registry view) equals hash32, and where facts.isWow64 is true, also the digest of
// the 64-bit view's "PlayerPath" file, read with file-system redirection switched off,
// equals hash64. A missing path or a failed digest never matches.
void CheckPatchDigests(PlayerUpdate& record, const RegistryPort& registry, const FileDigester& digests,
                       const PlatformFacts& facts);
