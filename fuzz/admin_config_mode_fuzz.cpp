// Writes arbitrary bytes as a pps.cfg file, switches the auto-update mode in it as the
// "-setmode" switch and the attempt limit do (read, change, save), and reads the file
// back: a readable file then holds exactly its old entries with the first entry of each
// mode key changed (or appended), so the mode reads back as the one written and nothing
// else changed; an unreadable file is left byte for byte as it was.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "config/admin_config.h"
#include "config/auto_update_mode.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

std::string g_folder;

// A file of this process's own in a folder made for the run, removed at its end.
const std::string& ConfigPath() {
  static const std::string path = [] {
    char folder[] = "/tmp/pluvo-pps-fuzz-XXXXXX";
    Check(mkdtemp(folder) != nullptr);
    g_folder = folder;
    std::atexit([] {
      std::remove((g_folder + "/pps.cfg").c_str());
      rmdir(g_folder.c_str());
    });
    return g_folder + "/pps.cfg";
  }();
  return path;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  Check(static_cast<bool>(out));
}

void SetFirst(std::vector<AdminConfigEntry>& entries, const std::string& key, const std::string& value) {
  for (AdminConfigEntry& entry : entries) {
    if (entry.key == key) {
      entry.value = value;
      return;
    }
  }
  entries.push_back({key, value});
}

// What a reading keeps: an entry equal to an earlier one is dropped.
std::vector<AdminConfigEntry> WithoutRepeats(const std::vector<AdminConfigEntry>& entries) {
  std::vector<AdminConfigEntry> kept;
  for (const AdminConfigEntry& entry : entries) {
    bool repeated = false;
    for (const AdminConfigEntry& earlier : kept)
      repeated = repeated || (earlier.key == entry.key && earlier.value == entry.value);
    if (!repeated) kept.push_back(entry);
  }
  return kept;
}

bool SameEntries(const std::vector<AdminConfigEntry>& a, const std::vector<AdminConfigEntry>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].key != b[i].key || a[i].value != b[i].value) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int mode = data[0] % 4 == 3 ? static_cast<int8_t>(data[0]) : data[0] % 4;  // 0..2, or out of range
  const std::string original(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string& path = ConfigPath();
  WriteFile(path, original);

  const AdminConfigText read = ParseAdminConfigText(original.data(), original.size());
  AdminConfig config(path, RealFileApi());
  Check(SameEntries(config.Entries(), read.entries));
  const bool applied = ApplyAutoUpdateMode(config, mode);
  Check(applied == (mode >= 0 && mode <= 2));
  std::vector<AdminConfigEntry> expected = read.entries;
  if (applied) {
    static const char* const kValues[][2] = {{"1", "0"}, {"0", "0"}, {"0", "1"}};
    SetFirst(expected, ConfigKey::kSilentAutoUpdateEnable, kValues[mode][0]);
    SetFirst(expected, ConfigKey::kAutoUpdateDisable, kValues[mode][1]);
  }
  Check(SameEntries(config.Entries(), expected));

  const bool saved = config.Save(RealFileApi());
  if (!read.readable) {
    Check(!saved);
    Check(ReadFile(path) == original);
    return 0;
  }
  Check(saved);
  Check(ReadFile(path) == AdminConfigBytes(expected));

  const AdminConfig again(path, RealFileApi());
  Check(SameEntries(again.Entries(), WithoutRepeats(expected)));
  if (applied) {
    Check(ParseConfigBool(again.GetValue(ConfigKey::kSilentAutoUpdateEnable)) == (mode == 0));
    Check(ParseConfigBool(again.GetValue(ConfigKey::kAutoUpdateDisable)) == (mode == 2));
  }
  return 0;
}
