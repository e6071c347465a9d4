#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/file_api.h"

// The administrator configuration file pps.cfg: 8-bit key=value lines. Keys and values
// are byte strings, compared byte for byte and case-sensitively.

struct AdminConfigEntry {
  std::string key;
  std::string value;
};

struct AdminConfigText {
  // False when the bytes exist but could not be taken in: one to three bytes, a
  // 16-bit byte-order mark, or no entries from bytes that hold a NUL (16-bit text
  // without a mark reads that way, every line ending at its first NUL). Such a file
  // must not be overwritten, since its content was never read.
  bool readable = true;
  std::vector<AdminConfigEntry> entries;  // in file order, exact duplicates dropped
};

// Reads the whole content of a pps.cfg. A UTF-8 mark is skipped; a file of fewer than
// four bytes or with a 16-bit mark yields no entries and is unreadable, and so is one
// that yields no entries but holds a NUL byte. A file of only lines without "=" (or
// none at all) yields no entries and stays readable. Lines end at LF, CR or CR LF; a
// NUL ends the usable part of a line; each line is split at its first "=", key and
// value lose leading and trailing bytes 0x01 to 0x20 (bytes from 0x80 up are text),
// and a line without "=" or with an empty key or value is skipped. An entry equal in
// key and value to an earlier one is dropped; one that repeats a key with another
// value is kept.
AdminConfigText ParseAdminConfigText(const char* data, size_t size);

// The bytes a save writes: key=value and CR LF per entry, without byte-order mark,
// unless the first key itself begins with the bytes of a mark (EF BB BF, FE FF or
// FF FE): then a UTF-8 mark goes first, so that reading the file again gives back
// that key rather than skipping or refusing its first bytes.
std::string AdminConfigBytes(const std::vector<AdminConfigEntry>& entries);

// The name of the file a save of the given process writes before it replaces path:
// path, ".", the process number in 8 lower-case hexadecimal digits, "-", the attempt
// (0 to 15, in decimal), ".tmp".
std::string AdminConfigReplacementName(const std::string& path, uint32_t processNumber, unsigned attempt);
inline constexpr unsigned kAdminConfigReplacementAttempts = 16;

// Whether fileName (a name in a folder, without the folder) is exactly one that
// AdminConfigReplacementName gives for the file targetName in that folder, and the
// process number in it. Byte for byte: another case or form is somebody else's file.
[[nodiscard]] bool ParseAdminConfigReplacementName(const std::string& fileName, const std::string& targetName,
                                                   uint32_t& processNumber);

// The truth rule of every flag in pps.cfg: after lower-casing ASCII letters, true when
// the text is "true", "t", "yes" or "y", or its leading decimal integer (read like
// strtol in base 10) is not 0. So "5 minutes" is true, "0x1", "on" and "" are false.
[[nodiscard]] bool ParseConfigBool(const std::string& value);

// One reading of pps.cfg for one operation: construct (reads the file), look up or
// change entries, optionally save. Allocation failures throw std::bad_alloc.
class AdminConfig {
 public:
  // Reads the file at once. A missing or unreadable file gives no entries; an empty
  // path means there is no file.
  AdminConfig(std::string path, const FileApi& api);

  // The value of the first entry with the key, or "" when there is none.
  std::string GetValue(const std::string& key) const;
  // Changes the first entry with the key; without one, appends (key, value).
  void SetValue(const std::string& key, const std::string& value);

  // Writes the whole file anew: every entry as key=value and CR LF, in list order, no
  // byte-order mark; lines that were not entries are not written back. The content goes
  // to a new file beside it (AdminConfigReplacementName), which first takes the old
  // file's permissions, is flushed to the disk and then replaces the file in one step,
  // so the file is at every moment the old or the new version, with the old version's
  // permissions. The folder is never created. Before that, the save removes what saves
  // of processes that have ended left beside the file: plain files of exactly those
  // names, whose process number belongs to no running process (links, folders and
  // files held open stay). False, with nothing written, when the path is empty or the
  // file exists but its content could not be read (see AdminConfigText::readable);
  // false also when the new file cannot be created, given the old file's permissions,
  // written, flushed, closed or put in place: then it is removed again and the old file
  // is left as it was.
  [[nodiscard]] bool Save(const FileApi& api) const;

  const std::vector<AdminConfigEntry>& Entries() const { return entries_; }

 private:
  void RemoveLeftovers(const FileApi& api) const;

  std::string path_;
  bool overwritable_ = true;
  std::vector<AdminConfigEntry> entries_;
};
