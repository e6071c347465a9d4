// Reads arbitrary bytes as pps.cfg the way the companion's status does: every problem
// is one line of text without control characters, and the report that shows them is
// produced in text and JSON.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tools/diag/status.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  DiagStatus::Report report;
  report.configProblems = DiagStatus::ConfigProblems(bytes, L"");
  for (const std::wstring& problem : report.configProblems) {
    if (problem.empty()) std::abort();
    for (wchar_t ch : problem)
      if (ch < 0x20 || ch == 0x7F) std::abort();
  }
  const std::wstring json = DiagStatus::FormatJson(report, nullptr);
  if (json.empty() || json.front() != L'{' || json.back() != L'}') std::abort();
  if (DiagStatus::FormatText(report, nullptr).empty()) std::abort();
  return 0;
}
