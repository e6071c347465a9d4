#include "config/admin_config.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

namespace {

// Space and the ASCII control bytes. NUL never reaches here: it ends the line.
bool IsBlank(unsigned char byte) { return byte >= 0x01 && byte <= 0x20; }

std::string Trimmed(const char* begin, const char* end) {
  while (begin < end && IsBlank(static_cast<unsigned char>(*begin))) ++begin;
  while (end > begin && IsBlank(static_cast<unsigned char>(end[-1]))) --end;
  return std::string(begin, end);
}

// Keys and values hold no NUL, so key NUL value names an entry uniquely.
std::string EntryIdentity(const AdminConfigEntry& entry) {
  std::string identity = entry.key;
  identity.push_back('\0');
  identity += entry.value;
  return identity;
}

void AddLine(const char* begin, const char* end, AdminConfigText& text, std::unordered_set<std::string>& seen) {
  for (const char* p = begin; p < end; ++p) {
    if (*p == '\0') {
      end = p;
      break;
    }
  }
  const char* equals = begin;
  while (equals < end && *equals != '=') ++equals;
  if (equals == end) return;
  AdminConfigEntry entry{Trimmed(begin, equals), Trimmed(equals + 1, end)};
  if (entry.key.empty() || entry.value.empty()) return;
  if (!seen.insert(EntryIdentity(entry)).second) return;
  text.entries.push_back(std::move(entry));
}

}  // namespace

AdminConfigText ParseAdminConfigText(const char* data, size_t size) {
  AdminConfigText text;
  if (size == 0) return text;  // nothing there that a save could lose
  const auto* bytes = reinterpret_cast<const unsigned char*>(data);
  if (size < 4 || (bytes[0] == 0xFE && bytes[1] == 0xFF) || (bytes[0] == 0xFF && bytes[1] == 0xFE)) {
    text.readable = false;
    return text;
  }
  size_t pos = (bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) ? 3 : 0;
  std::unordered_set<std::string> seen;
  while (pos < size) {
    size_t end = pos;
    while (end < size && data[end] != '\n' && data[end] != '\r') ++end;
    AddLine(data + pos, data + end, text, seen);
    if (end == size) break;
    // CR LF is one line end; a lone CR ends its line without taking the next byte.
    pos = (data[end] == '\r' && end + 1 < size && data[end + 1] == '\n') ? end + 2 : end + 1;
  }
  // 16-bit text without a mark gives no entry (each line ends at the NUL after its
  // first character), yet the administrator's settings are in it.
  if (text.entries.empty() && std::memchr(data, '\0', size) != nullptr) text.readable = false;
  return text;
}

std::string AdminConfigBytes(const std::vector<AdminConfigEntry>& entries) {
  std::string content;
  if (!entries.empty()) {
    const std::string& first = entries.front().key;
    if (first.compare(0, 3, "\xEF\xBB\xBF") == 0 || first.compare(0, 2, "\xFE\xFF") == 0 ||
        first.compare(0, 2, "\xFF\xFE") == 0)
      content = "\xEF\xBB\xBF";
  }
  for (const AdminConfigEntry& entry : entries) {
    content += entry.key;
    content += '=';
    content += entry.value;
    content += "\r\n";
  }
  return content;
}

bool ParseConfigBool(const std::string& value) {
  std::string lower = value;
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower == "true" || lower == "t" || lower == "yes" || lower == "y") return true;
  // Only zero or not matters, so a long of either width gives the same answer (an
  // overflow saturates and stays non-zero).
  return std::strtol(lower.c_str(), nullptr, 10) != 0;
}

AdminConfig::AdminConfig(std::string path, const FileApi& api) : path_(std::move(path)) {
  if (path_.empty()) return;
  errno = 0;
  std::FILE* file = api.Open(path_.c_str(), "rb");
  if (!file) {
    // A file that is there but cannot be read is kept from being overwritten.
    overwritable_ = errno == ENOENT;
    return;
  }
  std::string content;
  char buffer[4096];
  size_t got;
  while ((got = api.Read(buffer, 1, sizeof buffer, file)) > 0) content.append(buffer, got);
  const bool readFailed = std::ferror(file) != 0;
  api.Close(file);
  AdminConfigText text = ParseAdminConfigText(content.data(), content.size());
  entries_ = std::move(text.entries);
  overwritable_ = text.readable && !readFailed;
}

std::string AdminConfig::GetValue(const std::string& key) const {
  for (const AdminConfigEntry& entry : entries_) {
    if (entry.key == key) return entry.value;
  }
  return std::string();
}

void AdminConfig::SetValue(const std::string& key, const std::string& value) {
  for (AdminConfigEntry& entry : entries_) {
    if (entry.key == key) {
      entry.value = value;
      return;
    }
  }
  entries_.push_back(AdminConfigEntry{key, value});
}

std::string AdminConfigReplacementName(const std::string& path, uint32_t processNumber, unsigned attempt) {
  static const char kHex[] = "0123456789abcdef";
  std::string name = path + ".";
  for (int shift = 28; shift >= 0; shift -= 4) name += kHex[(processNumber >> shift) & 0xF];
  name += "-" + std::to_string(attempt) + ".tmp";
  return name;
}

bool ParseAdminConfigReplacementName(const std::string& fileName, const std::string& targetName,
                                     uint32_t& processNumber) {
  const std::string prefix = targetName + ".";
  const std::string suffix = ".tmp";
  if (fileName.size() < prefix.size() + 8 + 2 + suffix.size() || fileName.compare(0, prefix.size(), prefix) != 0 ||
      fileName.compare(fileName.size() - suffix.size(), suffix.size(), suffix) != 0)
    return false;
  uint32_t number = 0;
  size_t pos = prefix.size();
  for (const size_t end = pos + 8; pos < end; ++pos) {
    const char c = fileName[pos];
    if (c >= '0' && c <= '9')
      number = number << 4 | static_cast<uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f')
      number = number << 4 | static_cast<uint32_t>(c - 'a' + 10);
    else
      return false;
  }
  if (fileName[pos++] != '-') return false;
  const std::string attempt = fileName.substr(pos, fileName.size() - suffix.size() - pos);
  for (unsigned a = 0; a < kAdminConfigReplacementAttempts; ++a) {
    if (attempt == std::to_string(a)) {
      processNumber = number;
      return true;
    }
  }
  return false;
}

namespace {

// The replacement file beside path, created exclusively: two saves never share one. A
// name can be taken only by a live save of another process or by what a save of a
// process that died left behind (and that could not be removed), so a few tries find a
// free one.
std::FILE* CreateReplacement(const std::string& path, const FileApi& api, std::string& name) {
  constexpr unsigned kTries = kAdminConfigReplacementAttempts;
  const uint32_t process = api.ProcessNumber();
  for (unsigned attempt = 0; attempt < kTries; ++attempt) {
    name = AdminConfigReplacementName(path, process, attempt);
    errno = 0;
    if (std::FILE* file = api.CreateNew(name.c_str())) return file;
    if (errno != EEXIST) return nullptr;
  }
  return nullptr;
}

}  // namespace

// A save killed between writing its replacement and putting it in place leaves the
// replacement behind; the next save of any process clears it once its writer is gone.
// Only names this program's saves give, in the file's own folder, and only plain files:
// whatever else is there is somebody else's.
void AdminConfig::RemoveLeftovers(const FileApi& api) const {
  const size_t separator = path_.find_last_of("\\/");
  const std::string folder = separator == std::string::npos ? "." : path_.substr(0, separator);
  const std::string target = separator == std::string::npos ? path_ : path_.substr(separator + 1);
  const uint32_t self = api.ProcessNumber();
  for (const std::string& name : api.ListPlainFiles(folder.c_str())) {
    uint32_t process = 0;
    if (!ParseAdminConfigReplacementName(name, target, process) || process == self || api.ProcessRunning(process))
      continue;
    // A leftover that cannot be removed now is tried again by the next save.
    static_cast<void>(
        api.RemovePlainFile((separator == std::string::npos ? name : path_.substr(0, separator + 1) + name).c_str()));
  }
}

bool AdminConfig::Save(const FileApi& api) const {
  if (path_.empty() || !overwritable_) return false;
  const std::string content = AdminConfigBytes(entries_);
  RemoveLeftovers(api);
  // The old file stays whole until the new one is complete on the disk and takes its
  // place in one step: a process killed, or a disk that fills up, at any point leaves
  // either the old file or the new one. Binary mode with explicit CR LF: the same bytes
  // as a text-mode write on Windows, and on every other platform too. The permissions
  // are the old file's from before the first byte, and nobody else can open the new
  // file while it is being written.
  std::string replacement;
  std::FILE* file = CreateReplacement(path_, api, replacement);
  if (!file) return false;
  if (!api.TakePermissions(file, path_.c_str())) {
    api.Close(file);
    api.Remove(replacement.c_str());
    return false;
  }
  const bool written = content.empty() || api.Write(content.data(), 1, content.size(), file) == content.size();
  const bool flushed = written && api.FlushToDisk(file);
  const bool closed = api.Close(file) == 0;
  if (written && flushed && closed && api.Replace(replacement.c_str(), path_.c_str())) return true;
  api.Remove(replacement.c_str());
  return false;
}
