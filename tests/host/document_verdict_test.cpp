// The readers' verdicts: every code a reader writes has its verdict, and each reader
// returns as its value the verdict of the fault it logged.
#include "server/document_verdict.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "codes/log_codes.h"
#include "common/log_capture.h"
#include "server/current_major.h"
#include "server/http_fetcher.h"
#include "server/patch_document.h"
#include "server/version_document.h"

namespace {

using Kind = DocumentVerdict::Kind;

struct Reader {
  const wchar_t* document;  // how the code table's meanings name the document
  const DocumentFault* faults;
  size_t count;
};

const Reader kReaders[] = {
    {L"version.xml: ", VersionDocument::kFaults, std::size(VersionDocument::kFaults)},
    {L"patch.xml: ", PatchDocument::kFaults, std::size(PatchDocument::kFaults)},
    {L"currentmajor.xml: ", CurrentMajorDocument::kFaults, std::size(CurrentMajorDocument::kFaults)},
};

// A code the code table gives to a reader's document has a verdict in that reader's
// table, and every code of a reader's table is a warning the code table gives to that
// document: a new code written without a verdict fails here.
TEST(DocumentVerdict, EveryReaderCodeOfTheCodeTableHasItsVerdict) {
  size_t count = 0;
  const LogCodes::Meaning* rows = LogCodes::All(count);
  for (const Reader& reader : kReaders) {
    SCOPED_TRACE(std::string(reader.document, reader.document + std::wcslen(reader.document)));
    const std::vector<DocumentFault> faults(reader.faults, reader.faults + reader.count);
    size_t named = 0;
    for (size_t i = 0; i < count; ++i) {
      if (std::wstring(rows[i].text).rfind(reader.document, 0) != 0) continue;
      ++named;
      const DocumentVerdict verdict = ReaderVerdictOf(rows[i].code);
      EXPECT_NE(verdict.kind, Kind::NotRead) << rows[i].code << " has no verdict";
      EXPECT_NE(verdict.kind, Kind::Accepted) << rows[i].code;
      EXPECT_EQ(verdict.code, rows[i].code);
      bool listed = false;
      for (const DocumentFault& fault : faults) listed |= fault.code == rows[i].code;
      EXPECT_TRUE(listed) << rows[i].code << " is not in its reader's table";
    }
    EXPECT_EQ(named, faults.size());
    for (const DocumentFault& fault : faults) {
      const LogCodes::Meaning* meaning = LogCodes::Find(fault.code);
      ASSERT_NE(meaning, nullptr) << fault.code;
      EXPECT_EQ(meaning->level, LogLevel::Warning) << fault.code;
      EXPECT_EQ(std::wstring(meaning->text).rfind(reader.document, 0), 0u) << fault.code;
    }
  }
  // The document fetch's own codes are no reader's.
  EXPECT_EQ(ReaderVerdictOf(HttpFetcher::kLogCurrentMajorRejected), DocumentVerdict{});
  EXPECT_EQ(ReaderVerdictOf(HttpFetcher::kDocumentCodes.readFailed), DocumentVerdict{});
}

std::unique_ptr<PlayerUpdate> PluginRecord() {
  return std::make_unique<PlayerUpdate>(PlayerType::Plugin, 11, 12, PlayerVersion{}, PlayerVersion{},
                                        PlayerVersion{10, 0, 0, 0, L""}, true);
}

const std::string kPluginElement = "<Plugin major=\"11\" minor=\"2\" buildMajor=\"202\" buildMinor=\"233\"/>";
const std::string kDigest(64, 'a');

// What each reader returns is the verdict of the one warning it logged (or of none).
TEST(DocumentVerdict, EachReaderReturnsTheVerdictOfWhatItLogged) {
  enum class Which { CurrentMajor, Version, Patch };
  struct Row {
    const char* name;
    Which reader;
    std::string body;
    DocumentVerdict verdict;
  } rows[] = {
      {"current-major accepted", Which::CurrentMajor, "<version><Player major=\"11\" majorBeta=\"12\"/></version>",
       DocumentVerdict::Accept()},
      {"current-major with a bad loud version",
       Which::CurrentMajor,
       "<version><Player major=\"11\" majorBeta=\"12\" loudVer=\"1.2\"/></version>",
       {Kind::Rejected, CurrentMajorDocument::kLogBadLoudVer}},
      {"current-major as an error page",
       Which::CurrentMajor,
       "<html><body>Not Found<br></body></html>",
       {Kind::Rejected, CurrentMajorDocument::kLogMalformed}},
      {"version accepted", Which::Version, "<version>" + kPluginElement + "<SAUConfig checkFrequency=\"2\"/></version>",
       DocumentVerdict::Accept()},
      {"version without the variant's element",
       Which::Version,
       "<version><Pepper major=\"1\" minor=\"1\" buildMajor=\"1\" buildMinor=\"1\"/><SAUConfig checkFrequency=\"2\"/>"
       "</version>",
       {Kind::NoOffer, VersionDocument::kLogNoVariantElement}},
      {"version with a bad rollout",
       Which::Version,
       "<version><Plugin major=\"11\" minor=\"2\" buildMajor=\"202\" buildMinor=\"233\" rollout=\"101\"/>"
       "<SAUConfig checkFrequency=\"2\"/></version>",
       {Kind::Rejected, VersionDocument::kLogBadRollout}},
      {"version of an empty body (a fetch that brought nothing)",
       Which::Version,
       "",
       {Kind::Rejected, VersionDocument::kLogNoVersionElement}},
      {"patch walked to its end past an offer without the variant", Which::Patch,
       "<patch><Pepper hash32=\"" + kDigest + "\" hash64=\"" + kDigest + "\" path=\"p\"/></patch>",
       DocumentVerdict::Accept()},
      {"patch with an incomplete entry after an offer without the variant",
       Which::Patch,
       "<patch><Pepper/></patch><offer><Plugin hash32=\"" + kDigest + "\" path=\"p\"/></offer>",
       {Kind::EntryIncomplete, PatchDocument::kLogIncompleteEntry}},
      {"patch without its element", Which::Patch, "<Patch/>", {Kind::Rejected, PatchDocument::kLogNoPatchElement}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    LogCapture log;
    DocumentVerdict verdict;
    if (row.reader == Which::CurrentMajor) {
      PlayerRecords records;
      std::optional<int32_t> frequency;
      verdict = ParseCurrentMajorDocument(row.body.c_str(), records, frequency,
                                          [](PlayerType type, int32_t major, int32_t majorBeta,
                                             const PlayerVersion& loud, const PlayerVersion& loudBeta) {
                                            return std::make_unique<PlayerUpdate>(type, major, majorBeta, loud,
                                                                                  loudBeta, PlayerVersion{}, true);
                                          });
    } else if (row.reader == Which::Version) {
      std::optional<int32_t> frequency = 1;
      verdict = ParseVersionDocument(frequency, PluginRecord(), row.body.c_str());
    } else {
      verdict = ParsePatchDocument(PluginRecord(), row.body.c_str(), [](PlayerUpdate&) {});
    }
    EXPECT_EQ(verdict.kind, row.verdict.kind);
    EXPECT_EQ(verdict.code, row.verdict.code);
    // The verdict's code is the last warning written: a patch offer without the
    // variant's entry is a warning of its own and no verdict.
    const std::vector<std::wstring> codes = log.Codes();
    EXPECT_EQ(
        verdict.offersWithoutEntry,
        static_cast<uint32_t>(std::count(codes.begin(), codes.end(), std::to_wstring(PatchDocument::kLogNoEntry))));
    if (verdict.Accepted()) {
      for (const std::wstring& code : codes) EXPECT_EQ(code, std::to_wstring(PatchDocument::kLogNoEntry));
    } else {
      ASSERT_FALSE(codes.empty());
      EXPECT_EQ(codes.back(), std::to_wstring(verdict.code));
    }
  }
}

TEST(DocumentVerdict, NothingToReadIsNoVerdict) {
  LogCapture log;
  std::optional<int32_t> frequency = 1;
  std::optional<int32_t> none;
  PlayerRecords records;
  const auto make = [](PlayerType, int32_t, int32_t, const PlayerVersion&, const PlayerVersion&) {
    return std::unique_ptr<PlayerUpdate>();
  };
  EXPECT_EQ(ParseVersionDocument(frequency, PluginRecord(), nullptr), DocumentVerdict{});
  EXPECT_EQ(ParseVersionDocument(none, PluginRecord(), "<version/>"), DocumentVerdict{});
  EXPECT_EQ(ParsePatchDocument(nullptr, "<patch/>", [](PlayerUpdate&) {}), DocumentVerdict{});
  EXPECT_EQ(ParseCurrentMajorDocument(nullptr, records, none, make), DocumentVerdict{});
  EXPECT_TRUE(log.Messages().empty());
}

}  // namespace
