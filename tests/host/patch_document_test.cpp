#include "server/patch_document.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/log_capture.h"
#include "server/xml_document.h"

namespace {

// Both have the accepted form, 64 lower-case hexadecimal characters, and differ in each of them,
// so a mismatch comes from the value and not from the form.
const std::string kDigestA(64, 'a');
const std::string kDigestB(64, 'b');

// Each parse writes into its record, so a test takes a new one for every document whose outcome it
// checks.
std::unique_ptr<PlayerUpdate> Record(PlayerType type = PlayerType::Pepper) {
  return std::make_unique<PlayerUpdate>(type, 11, 12, PlayerVersion{}, PlayerVersion{}, PlayerVersion{11, 1, 0, 0, L""},
                                        true);
}

// hash64 is the same in each entry; tests steer the match through hash32 alone. The values go in
// unescaped, so a path may carry character references for the XML reader to expand.
std::string Entry(const std::string& variant, const std::string& hash32, const std::string& path) {
  return "<" + variant + " hash32=\"" + hash32 + "\" hash64=\"" + kDigestB + "\" path=\"" + path + "\"/>";
}

// The installed files' digests come from the registry and the cryptographic service,
// which the native build lacks (CheckPatchDigests is tested under Wine). This check
// stands in for them: the installed 32-bit file has digest kDigestA, and every call is
// recorded with the path it saw.
struct ScriptedCheck {
  // One item per call, in the order of the offers, so its size is the number of offers examined.
  std::vector<std::wstring> seen;
  // The returned function holds a pointer to this object, which must therefore outlive it.
  PatchDocument::DigestCheck Function() {
    return [this](PlayerUpdate& record) {
      // Taken during the call, which shows that the parser sets the offer's path before it asks
      // for the check.
      seen.push_back(record.PatchUrl());
      record.patchMatched = PatchDocument::DigestMatches(record.hash32, kDigestA.c_str());
    };
  }
};

// A full package URL is this folder, the entry's path, and the file name, in which "pep" stands
// for the Pepper variant.
const std::wstring kPatchFolder = L"/pub/pluvoplayer/update/current/sau/11/install/patch/";

TEST(PatchDocument, MatchingOfferSetsThePatchPackage) {
  LogCapture log;
  ScriptedCheck check;
  auto record = Record();
  const std::string body = "<patch>" + Entry("Pepper", kDigestA, "11.1.0.0") + "</patch>";
  ASSERT_TRUE(ParsePatchDocument(record, body.c_str(), check.Function()));
  EXPECT_TRUE(record->patchMatched);
  EXPECT_EQ(record->PatchUrl(), kPatchFolder + L"11.1.0.0/patch_all_win_pep_sgn.z");
  EXPECT_EQ(record->hash32, kDigestA);
  // Copied from the entry although the scripted check compares only hash32.
  EXPECT_EQ(record->hash64, kDigestB);
  EXPECT_TRUE(log.Messages().empty());
}

TEST(PatchDocument, FirstMatchDecidesAndLaterOffersAreNeitherExaminedNorLogged) {
  LogCapture log;
  ScriptedCheck check;
  auto record = Record();
  // The third offer would log 1447 and the fourth reject the document, were they examined.
  const std::string body = "<patch>" + Entry("Pepper", kDigestB, "first") + "</patch>" + "<offer>" +
                           Entry("Pepper", kDigestA, "second") + "</offer>" + "<patch/>" + "<patch>" +
                           Entry("Pepper", kDigestA, "../fourth") + "</patch>";
  ASSERT_TRUE(ParsePatchDocument(record, body.c_str(), check.Function()));
  // The first offer is examined and fails, the second matches. It is named "offer", not "patch":
  // after the first patch element, the name of a sibling no longer matters.
  EXPECT_EQ(check.seen, std::vector<std::wstring>({kPatchFolder + L"first/patch_all_win_pep_sgn.z",
                                                   kPatchFolder + L"second/patch_all_win_pep_sgn.z"}));
  EXPECT_TRUE(record->patchMatched);
  // The matching offer's path has replaced the one the first offer left in the record.
  EXPECT_EQ(record->PatchUrl(), kPatchFolder + L"second/patch_all_win_pep_sgn.z");
  EXPECT_TRUE(log.Messages().empty());
}

TEST(PatchDocument, WalkRules) {
  struct Row {
    const char* name;
    std::string body;
    bool result;
    bool matched;
    std::vector<std::wstring> codes;
    size_t checks;
  } rows[] = {
      {"offer without the variant's entry logs and the walk goes on",
       "<patch>" + Entry("Plugin", kDigestA, "p") + "</patch><patch>" + Entry("Pepper", kDigestA, "q") + "</patch>",
       true,
       true,
       {L"1447"},
       1},
      {"no offer matches: walked to the end",
       "<patch>" + Entry("Pepper", kDigestB, "p") + "</patch><patch>" + Entry("Pepper", kDigestB, "q") + "</patch>",
       true,
       false,
       {},
       2},
      {"entry without path stops the walk",
       "<patch><Pepper hash32=\"" + kDigestA + "\" hash64=\"" + kDigestB + "\"/></patch><patch>" +
           Entry("Pepper", kDigestA, "q") + "</patch>",
       false,
       false,
       {L"1446"},
       0},
      {"entry without hash64",
       "<patch><Pepper hash32=\"" + kDigestA + "\" path=\"p\"/></patch>",
       false,
       false,
       {L"1446"},
       0},
      {"elements before the first patch are not offers",
       "<offer>" + Entry("Pepper", kDigestA, "x") + "</offer><patch>" + Entry("Pepper", kDigestB, "p") + "</patch>",
       true,
       false,
       {},
       1},
      {"first entry of the offer wins",
       "<patch>" + Entry("Pepper", kDigestB, "p") + Entry("Pepper", kDigestA, "q") + "</patch>",
       true,
       false,
       {},
       1},
      {"upper-case digest never matches",
       "<patch>" + Entry("Pepper", std::string(64, 'A'), "p") + "</patch>",
       true,
       false,
       {},
       1},
      {"variant name in another case",
       "<patch>" + Entry("pepper", kDigestA, "p") + "</patch>",
       true,
       false,
       {L"1447"},
       0},
      {"empty body", "", false, false, {L"1445"}, 0},
      {"no patch element", "<Patch>" + Entry("Pepper", kDigestA, "p") + "</Patch>", false, false, {L"1445"}, 0},
      {"HTML error page", "<html><body>Not Found<br></body></html>", false, false, {L"1444"}, 0},
      {"byte-order mark read as absent",
       "\xEF\xBB\xBF<patch>" + Entry("Pepper", kDigestA, "p") + "</patch>",
       true,
       true,
       {},
       1},
  };
  for (const Row& row : rows) {
    LogCapture log;
    ScriptedCheck check;
    auto record = Record();
    EXPECT_EQ(ParsePatchDocument(record, row.body.c_str(), check.Function()).Accepted(), row.result) << row.name;
    EXPECT_EQ(record->patchMatched, row.matched) << row.name;
    EXPECT_EQ(log.Codes(), row.codes) << row.name;
    EXPECT_EQ(check.seen.size(), row.checks) << row.name;
  }
}

TEST(PatchDocument, PathOutsidePlainNamesIsTreatedAsMissing) {
  struct Row {
    const char* name;
    std::string path;
    bool accepted;
  } rows[] = {
      {"dotted version", "10.3.183.90", true},
      {"letters, digits, dot, dash, underscore", "Aa9.-_z", true},
      {"empty", "", false},
      {"parent folder", "..", false},
      {"the patch folder itself", ".", false},
      {"parent inside", "a..b", false},
      {"climbing out", "../../../x", false},
      {"slash", "a/b", false},
      {"backslash", "a\\b", false},
      {"query", "a?b=1", false},
      {"fragment", "a#b", false},
      {"percent escape", "%2e%2e", false},
      {"entity-expanded percent", "&#37;2e", false},
      {"space", "a b", false},
      {"control character", "a&#9;b", false},
      {"non-ASCII", "caf\xC3\xA9", false},
      {"tilde", "~x", false},
  };
  for (const Row& row : rows) {
    LogCapture log;
    ScriptedCheck check;
    auto record = Record();
    const std::string body = "<patch>" + Entry("Pepper", kDigestA, row.path) + "</patch>";
    EXPECT_EQ(ParsePatchDocument(record, body.c_str(), check.Function()).Accepted(), row.accepted) << row.name;
    EXPECT_EQ(record->patchMatched, row.accepted) << row.name;
    if (row.accepted) continue;
    EXPECT_EQ(log.Messages(), std::vector<std::wstring>{L"1446"}) << row.name;
    EXPECT_TRUE(check.seen.empty()) << row.name;
    EXPECT_TRUE(record->PatchUrl().empty()) << row.name;
  }
}

// A match needs exactly 64 characters and the same case. The 63-character row has equal sides and
// still fails, the 65-character row would pass if only the first 64 were compared, and two empty
// strings must not count as equal, or a missing digest would match a missing hash.
TEST(PatchDocument, DigestMatchRule) {
  struct Row {
    const char* name;
    std::string expected;
    std::string digest;
    bool match;
  } rows[] = {
      {"equal", kDigestA, kDigestA, true},
      {"different", kDigestA, kDigestB, false},
      {"upper case", std::string(64, 'A'), kDigestA, false},
      {"63 characters", std::string(63, 'a'), std::string(63, 'a'), false},
      {"65 characters", std::string(65, 'a'), kDigestA, false},
      {"no digest", kDigestA, "", false},
      {"both empty", "", "", false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(PatchDocument::DigestMatches(row.expected, row.digest.c_str()), row.match) << row.name;
  }
}

TEST(PatchDocument, DeepDocumentAndMissingInputs) {
  LogCapture log;
  auto record = Record();
  std::string deep = "<patch>" + Entry("Pepper", kDigestA, "p");
  // Together with the patch element this leaves kMaxDepth elements open. The matching entry stands
  // before them, yet the check is not called: the document must be readable as a whole before an
  // offer is examined.
  for (int i = 1; i < XmlDocument::kMaxDepth; ++i) deep += "<e>";
  ScriptedCheck check;
  EXPECT_FALSE(ParsePatchDocument(record, deep.c_str(), check.Function()));
  EXPECT_EQ(log.Messages(), std::vector<std::wstring>{L"1444"});
  // Drops the 1444 from above, so that the empty log expected below speaks for the null body and
  // the null record only.
  log.Clear();
  std::unique_ptr<PlayerUpdate> none;
  EXPECT_FALSE(ParsePatchDocument(record, nullptr, check.Function()));
  EXPECT_FALSE(ParsePatchDocument(none, "<patch/>", check.Function()));
  EXPECT_TRUE(log.Messages().empty());
  EXPECT_TRUE(check.seen.empty());
}

}  // namespace
