// Reads arbitrary bytes as an install log and checks what the companion makes of it:
// every line parses or is kept as it stands, a parsed entry's time exists, and the
// readable and JSON forms are produced for every line; bytes of which no line is an
// entry are said to be no log (unless they hold no line at all).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tools/diag/diag_text.h"
#include "tools/diag/log_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  bool anyEntry = false;
  const std::vector<std::wstring> lines = LogReader::Lines(bytes);
  for (const std::wstring& line : lines) anyEntry |= LogReader::Parse(line).parsed;
  if (LogReader::NotALog(bytes).empty() != (anyEntry || lines.empty())) std::abort();
  for (const std::wstring& line : lines) {
    if (line.empty()) std::abort();
    const LogReader::Entry entry = LogReader::Parse(line);
    if (entry.line != line) std::abort();
    if (entry.parsed && !DiagText::FileTimeOf(entry.utc)) std::abort();
    const LogReader::Decoded decoded = LogReader::Decode(entry, [](uint32_t) { return std::wstring(L"x"); });
    if (LogReader::FormatText(entry, decoded, nullptr).empty()) std::abort();
    const std::wstring json = LogReader::FormatJson(entry, decoded, nullptr);
    if (json.empty() || json.front() != L'{' || json.back() != L'}') std::abort();
  }
  return 0;
}
