// Reads arbitrary bytes as pps.cfg the way the companion's status does: every problem
// is named, the report that shows them is produced in text and JSON, and neither
// carries a control character of the file raw (the text shows each problem on one line,
// escaped; JSON escapes it in its strings).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tools/diag/diag_text.h"
#include "tools/diag/status.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

// Nothing the companion escapes is left raw, other than the output's own line ends.
void CheckEscaped(const std::wstring& output) {
  for (wchar_t ch : output) Check(ch == L'\r' || ch == L'\n' || !DiagText::IsEscaped(ch));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  DiagStatus::Report report;
  report.configProblems = DiagStatus::ConfigProblems(bytes, L"");
  for (const std::wstring& problem : report.configProblems) Check(!problem.empty());
  const std::wstring json = DiagStatus::FormatJson(report, nullptr);
  Check(!json.empty() && json.front() == L'{' && json.back() == L'}');
  for (wchar_t ch : json) Check(!DiagText::IsEscaped(ch));
  const std::wstring text = DiagStatus::FormatText(report, nullptr);
  Check(!text.empty());
  CheckEscaped(text);
  // One line per problem: as many "problem: " lines as problems.
  size_t lines = 0;
  for (size_t at = text.find(L"\r\n  problem: "); at != std::wstring::npos; at = text.find(L"\r\n  problem: ", at + 1))
    ++lines;
  Check(lines == report.configProblems.size());
  return 0;
}
