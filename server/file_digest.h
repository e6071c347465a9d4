#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

// The SHA-256 digest of a file's whole contents through the platform's cryptographic
// service, as 64 lower-case hexadecimal characters and a terminating zero. An empty
// text means no digest.
namespace FileDigest {

inline constexpr size_t kTextSize = 65;  // 64 characters and the terminator
// How much of a file one read brings: few reads and hash calls for a player file of tens
// of MiB (the digest is the same whatever the size), held on the heap, not the stack.
inline constexpr size_t kPieceSize = 1u << 20;

// Written as the code, one blank and the Windows error, at warning level.
inline constexpr int kLogNoHashFunctions = 1119;  // advapi32's hash entry points not resolved
inline constexpr int kLogNoCryptContext = 1148;
inline constexpr int kLogNoHashObject = 1149;
inline constexpr int kLogHashDataFailed = 1150;  // also ERROR_NOT_ENOUGH_MEMORY: no piece to read into
inline constexpr int kLogFileNotOpened = 1151;
inline constexpr int kLogFileEmpty = 1152;
inline constexpr int kLogHashSizeFailed = 1154;
inline constexpr int kLogHashValueFailed = 1155;
inline constexpr int kLogRedirectionNotDisabled = 1157;  // also when the WOW64 entry points are missing
inline constexpr int kLogRedirectionNotRestored = 1158;

// Writes each byte as two lower-case hexadecimal characters (high half first), at most
// 64 characters, then a zero.
void FormatHex(const unsigned char* bytes, size_t count, char (&digest)[kTextSize]);

// True when text is in the form every computed digest has: exactly 64 lower-case
// hexadecimal characters. An expected digest in another form never matches a file.
[[nodiscard]] bool IsDigestText(const std::string& text);

}  // namespace FileDigest

// Computes file digests.
class FileDigester {
 public:
  virtual ~FileDigester() = default;
  // Hashes the file at path (full path) into digest, which the caller has zeroed. With
  // disableRedirection, a 32-bit process on 64-bit Windows opens the file with WOW64
  // file-system redirection switched off (so a path into the system folder reaches the
  // 64-bit file), and switches it back on at once. True with digest filled; otherwise
  // logs one of the codes above and returns false, digest untouched.
  [[nodiscard]] virtual bool Compute(const wchar_t* path, char (&digest)[FileDigest::kTextSize],
                                     bool disableRedirection) const = 0;
};

// The platform's cryptographic service (Windows build only).
const FileDigester& SystemFileDigester();

// Computes each file's digest once through another digester and answers every later
// request for the same path and redirection flag from memory, failures included (their
// warning is logged once). Meant to live for one update cycle, in which the installed
// player files do not change; not shared between threads.
class OncePerFileDigester : public FileDigester {
 public:
  explicit OncePerFileDigester(const FileDigester& digests) : digests_(digests) {}
  [[nodiscard]] bool Compute(const wchar_t* path, char (&digest)[FileDigest::kTextSize],
                             bool disableRedirection) const override;

 private:
  const FileDigester& digests_;
  // The digest text, or nothing for a failed computation.
  mutable std::map<std::pair<std::wstring, bool>, std::optional<std::string>> known_;
};
