#pragma once

// The signed list of a published tree: what the update server may hand out, each file
// with its size and SHA-256, the list's serial and its expiry, and the certificates no
// package may be signed by any more. The server publishes it at kPath as a PKCS #7
// signed-data message in DER whose content is the text read and written here; the
// message is signed by a manifest signer under a built-in authority
// (SignatureVerifier::SignerPurpose::Manifest). The reader is platform-free: the service
// verifies the message, then reads its content here; the publisher's tool writes the
// text here and signs it.
//
// The text is ASCII, one entry per line, each line ending in LF (the last one too):
//
//   pluvo-manifest 1
//   serial 1767312000
//   expires 2027-01-09T02:40:00Z
//   file 1183 9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08 /pub/.../version.xml
//   revoked 3b1f...e0
//
// The first three lines in that order, then any number of "file" and "revoked" lines in
// any order (the writer sorts them). serial: decimal, no leading zero, 1 to
// kMaxSerial. expires: UTC, exactly YYYY-MM-DDTHH:MM:SSZ, a real date from 1970 to 9999.
// file: the size in bytes (decimal, no leading zero, at most kMaxFileBytes), the digest
// as 64 lowercase hexadecimal digits, the request path (it begins with "/", at most
// kMaxPathLength characters, printable ASCII without blanks). revoked: the SHA-256 of a
// certificate's DER encoding. No path and no revoked digest appears twice; nothing else
// (no blank line, no CR, no other key) is part of the format.

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "security/sha256.h"

namespace TreeManifest {

// Where the server publishes it, beside "currentmajor.xml".
inline constexpr const wchar_t* kPath = L"/pub/pluvoplayer/update/current/sau/manifest.p7m";
inline constexpr const char* kPathText = "/pub/pluvoplayer/update/current/sau/manifest.p7m";
inline constexpr const char* kHeader = "pluvo-manifest 1";

// The signed message is refused past this size (before it is verified or read).
inline constexpr size_t kMaxSignedBytes = 16u << 20;
inline constexpr uint64_t kMaxSerial = 9223372036854775807ull;  // fits a signed 64-bit value
inline constexpr uint64_t kMaxFileBytes = 1ull << 40;
inline constexpr size_t kMaxPathLength = 259;
// A manifest is still accepted this long after its expiry: the machine's clock may be off.
inline constexpr int64_t kClockSkewSeconds = 5 * 60;

struct Entry {
  uint64_t size = 0;
  Sha256::Digest sha256{};
};

struct Contents {
  uint64_t serial = 0;
  int64_t expires = 0;                 // seconds since 1970-01-01 UTC
  std::map<std::string, Entry> files;  // by request path
  std::set<Sha256::Digest> revoked;    // SHA-256 of each revoked certificate's DER
};

// Reads text into contents. False when text is not exactly the format above; fault then
// names the line and what is wrong with it in one line of printable ASCII ("line 3:
// expires is not YYYY-MM-DDTHH:MM:SSZ"), and contents is unchanged.
[[nodiscard]] bool Parse(std::string_view text, Contents& contents, std::string& fault);

// The text of contents: header, serial, expires, the files by path, the revoked digests
// in order. Parse reads it back as it was.
std::string Format(const Contents& contents);

// "YYYY-MM-DDTHH:MM:SSZ" for seconds since 1970 (0 to the end of 9999), and back: false
// unless text is exactly that form with a real date and time.
std::string FormatTime(int64_t seconds);
[[nodiscard]] bool ParseTime(std::string_view text, int64_t& seconds);

// A request path as a manifest lists it: "/" first, at most kMaxPathLength characters,
// printable ASCII without blanks.
[[nodiscard]] bool IsPath(std::string_view path);
// A serial as a manifest writes it: decimal, 1 to kMaxSerial, no sign or leading zero.
[[nodiscard]] bool ParseSerial(std::string_view text, uint64_t& serial);

// Seconds since 1970 for a Windows file time (100-ns units since 1601).
int64_t UnixSecondsOf(uint64_t fileTime);

// How a verified manifest stands against the machine's clock and the highest serial
// this machine has accepted (0: none yet).
enum class Standing {
  Current,     // within its validity (up to kClockSkewSeconds after expires) and not older
  Expired,     // now is more than kClockSkewSeconds past expires
  RolledBack,  // serial below the highest accepted
};
// A list both expired and rolled back is RolledBack: that is the stronger statement.
Standing Judge(const Contents& contents, int64_t now, uint64_t highestAccepted);

// The listed entry of path, or nullptr.
const Entry* Find(const Contents& contents, std::string_view path);

}  // namespace TreeManifest
