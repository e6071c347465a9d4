// Reads arbitrary bytes as pps.cfg and checks what a save would write: every entry is
// well-formed, and writing the entries out and reading them again gives them back
// unchanged, so a rewrite never damages what it read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "config/admin_config.h"

namespace {

bool Blank(char c) { return static_cast<unsigned char>(c) >= 0x01 && static_cast<unsigned char>(c) <= 0x20; }

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const AdminConfigText text = ParseAdminConfigText(reinterpret_cast<const char*>(data), size);
  for (const AdminConfigEntry& entry : text.entries) {
    Check(!entry.key.empty() && !entry.value.empty());
    Check(!Blank(entry.key.front()) && !Blank(entry.key.back()));
    Check(!Blank(entry.value.front()) && !Blank(entry.value.back()));
    Check(entry.key.find_first_of(std::string("=\r\n\0", 4)) == std::string::npos);
    Check(entry.value.find_first_of(std::string("\r\n\0", 3)) == std::string::npos);
    static_cast<void>(ParseConfigBool(entry.value));  // any value is read without fault
  }
  if (!text.readable) Check(text.entries.empty());
  const std::string saved = AdminConfigBytes(text.entries);
  const AdminConfigText reread = ParseAdminConfigText(saved.data(), saved.size());
  Check(reread.readable);
  Check(reread.entries.size() == text.entries.size());
  for (size_t i = 0; i < reread.entries.size(); ++i) {
    Check(reread.entries[i].key == text.entries[i].key);
    Check(reread.entries[i].value == text.entries[i].value);
  }
  return 0;
}
