// What the companion prints of text it did not write (a log line, pps.cfg, the registry,
// the server's documents, the cycle record): control characters and the format
// characters that reorder text are shown escaped, "\xNN" or "\uNNNN" in text and
// "\u00NN" in JSON, so that a crafted file neither moves the terminal's cursor nor fakes
// a line of the report.
#include <gtest/gtest.h>

#include <string>

#include "platform/unicode.h"
#include "tools/diag/diag_text.h"
#include "tools/diag/explain.h"
#include "tools/diag/log_reader.h"
#include "tools/diag/status.h"
#include "tools/diag/update_now.h"

namespace {

// What a hostile log or configuration carries: clear the screen, a fake line, an
// 8-bit CSI, a right-to-left override.
const std::wstring kHostile =
    L"a\x1B[2J\x1B]0;owned\x07 b\r\nOutcome: fine\x9B"
    L"31m\x202E"
    L"exe.txt";

// No character that IsEscaped names survives, other than the output's own line ends.
void ExpectNothingRaw(const std::wstring& output) {
  for (wchar_t ch : output) {
    if (ch == L'\r' || ch == L'\n') continue;
    EXPECT_FALSE(DiagText::IsEscaped(ch))
        << "raw U+" << std::hex << static_cast<unsigned>(ch) << " in " << Unicode::Utf8FromUtf16(output);
  }
}

TEST(DiagHostileText, EscapingRule) {
  const struct {
    const wchar_t* in;
    const wchar_t* shown;
    const wchar_t* json;  // without the quotes
  } rows[] = {
      {L"plain C:\\Path \xE9", L"plain C:\\Path \xE9", L"plain C:\\\\Path \xE9"},
      {L"\x1B[2J", L"\\x1B[2J", L"\\u001b[2J"},
      {L"\r\n\t", L"\\x0D\\x0A\\x09", L"\\r\\n\\t"},
      {L"\x7F\x85\x9B", L"\\x7F\\x85\\x9B", L"\\u007f\\u0085\\u009b"},
      {L"\x202E\x2066\x200F\x061C", L"\\u202E\\u2066\\u200F\\u061C", L"\\u202e\\u2066\\u200f\\u061c"},
      {L"\xA0\x2028", L"\xA0\x2028", L"\xA0\x2028"},  // no control: shown as it is
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(Unicode::Utf8FromUtf16(row.in));
    EXPECT_EQ(DiagText::Shown(row.in), row.shown);
    EXPECT_EQ(DiagText::JsonString(row.in), L"\"" + std::wstring(row.json) + L"\"");
  }
  EXPECT_EQ(DiagText::ShownLines(L"line\x1B\r\nnext\n"), L"line\\x1B\r\nnext\n");
}

TEST(DiagHostileText, TheLogsOwnTextIsShownEscaped) {
  for (const std::wstring& line : {L"2024-3-9+7-5-3.42 [error] 1201 " + kHostile, L"garbage " + kHostile}) {
    const LogReader::Entry entry = LogReader::Parse(line);
    const LogReader::Decoded decoded = LogReader::Decode(entry, nullptr);
    const std::wstring text = LogReader::FormatText(entry, decoded, nullptr);
    ExpectNothingRaw(text);
    EXPECT_EQ(text.find(L'\n'), std::wstring::npos) << "one line";
    EXPECT_NE(text.find(L"a\\x1B[2J\\x1B]0;owned\\x07 b\\x0D\\x0AOutcome: fine\\x9B31m\\u202Eexe.txt"),
              std::wstring::npos)
        << Unicode::Utf8FromUtf16(text);
    const std::wstring json = LogReader::FormatJson(entry, decoded, nullptr);
    ExpectNothingRaw(json);
    EXPECT_NE(json.find(L"a\\u001b[2J\\u001b]0;owned\\u0007 b\\r\\nOutcome: fine\\u009b31m\\u202eexe.txt"),
              std::wstring::npos)
        << Unicode::Utf8FromUtf16(json);
  }
}

TEST(DiagHostileText, StatusShowsConfigurationAndRegistryTextsEscaped) {
  DiagStatus::Report r;
  r.configPath = L"C:\\Windows\\SysWOW64\\Pelmaron\\Pluvo\\pps.cfg";
  r.configEntries = {{"SilentAutoUpdateServerDomain", "evil\x1B[2J.example"}};
  r.configProblems = DiagStatus::ConfigProblems(std::string("junk\x1B]0;t\x07\n"), L"");
  r.settings.documentHost = L"evil\x1B[2J.example";
  DiagStatus::Variant plugin{PlayerType::Plugin, true, L"11.1\x1B[1m", L"C:\\p\r\nService: registered", L"", true};
  r.variants = {plugin};
  r.registration.serviceRegistered = true;
  r.registration.serviceBinary = L"\"C:\\x\x1B.exe\"";
  const std::wstring text = DiagStatus::FormatText(r, nullptr);
  ExpectNothingRaw(text);
  EXPECT_NE(text.find(L"  SilentAutoUpdateServerDomain=evil\\x1B[2J.example\r\n"), std::wstring::npos)
      << Unicode::Utf8FromUtf16(text);
  EXPECT_NE(text.find(L"ignored: junk\\x1B]0;t\\x07\r\n"), std::wstring::npos) << Unicode::Utf8FromUtf16(text);
  EXPECT_NE(text.find(L"Plugin: 11.1\\x1B[1m, release channel, C:\\p\\x0D\\x0AService: registered\r\n"),
            std::wstring::npos)
      << Unicode::Utf8FromUtf16(text);
  const std::wstring json = DiagStatus::FormatJson(r, nullptr);
  ExpectNothingRaw(json);
  EXPECT_NE(json.find(L"\"value\":\"evil\\u001b[2J.example\""), std::wstring::npos) << Unicode::Utf8FromUtf16(json);
}

TEST(DiagHostileText, ExplainShowsTheServersAndTheLogsTextsEscaped) {
  Explain::Explanation e;
  e.outcome = Explain::Outcome::ManifestRefused;
  e.verdict = CycleVerdict::Kind::ManifestRefused;
  e.checkDue = true;
  e.manifest.verdict = UpdateCycle::ManifestVerdict::Malformed;
  e.manifest.fault = "line 2: \x1B[2Jis not a serial";
  e.documents = {{L"docs\x1B.test", L"/pub/pluvoplayer/update/current/sau/manifest.p7m", true, true, 0, 40}};
  e.entries = {{LogLevel::Error, L"1325 line 2: \x1B[2Jis not a serial"}};
  const Explain::LaunchPlaces places{L"dl.example", L"C:\\Temp\\", L"C:\\Windows\\PluvoPlayerInstaller.exe"};
  const std::wstring text = Explain::FormatText(e, places);
  ExpectNothingRaw(text);
  EXPECT_NE(text.find(L"the signed list is malformed: line 2: \\x1B[2Jis not a serial"), std::wstring::npos)
      << Unicode::Utf8FromUtf16(text);
  EXPECT_NE(text.find(L"https://docs\\x1B.test/"), std::wstring::npos) << Unicode::Utf8FromUtf16(text);
  ExpectNothingRaw(Explain::FormatJson(e, places));
}

TEST(DiagHostileText, TheOutcomeOfARecordKeepsItsTextsForTheCallerToEscape) {
  // The record's host came from pps.cfg through the registry: update-now and status
  // show the line escaped (DiagText::Shown), JSON escapes it itself.
  CycleRecord::Record r;
  r.startedAt = 1;
  r.decision = UpdateCycle::Decision::CurrentMajorFailed;
  r.exchange = CycleRecord::Exchange{L"evil\x1B[2J", L"/c.xml", false, 12029, 0, UpdateCycle::Binding::Unchecked};
  const UpdateNow::Outcome outcome = UpdateNow::Judge(r, 0, 2, nullptr, false);
  EXPECT_NE(outcome.text.find(L"https://evil\x1B[2J/c.xml"), std::wstring::npos);
  EXPECT_NE(DiagText::Shown(outcome.text).find(L"https://evil\\x1B[2J/c.xml"), std::wstring::npos);
  DiagStatus::Report report;
  report.lastCycle = r;
  const std::wstring status = DiagStatus::FormatText(report, nullptr);
  ExpectNothingRaw(status);
  EXPECT_NE(status.find(L"Last cycle: the update server could not be reached: https://evil\\x1B[2J/c.xml"),
            std::wstring::npos)
      << Unicode::Utf8FromUtf16(status);
}

}  // namespace
