// The patch decision against the real registry and files of the Wine prefix and its
// CryptoAPI. The expected digests come from sha256sum of the same bytes.
#include "server/patch_document.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/log_capture.h"
#include "platform/platform_facts.h"
#include "support/update_server.h"
#include "support/oracles.h"
#include "support/wine_support.h"

namespace {

using test::RegView;

// The expected values come from a separate program reading the file by its Unix path, so an error
// in the digest code under test cannot also appear in the expectation.
std::string Sha256sum(const std::string& unixPath) { return test::Sha256sumOfUnixPath(unixPath); }

// The same path serves both registry views; the view passed with it decides whether the 32-bit or
// the 64-bit player's entry is meant.
const wchar_t* const kPluginKey = L"HKLM\\Software\\Pelmarondi\\PluvoPlayerPlugin";

// The installed Plugin: a 32-bit player file below the temporary folder and a 64-bit
// one in the real system folder (reached only with redirection off), with a different
// file of the same name on the redirected side.
class PatchDigestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Also run before each test, since a run that was cut short leaves its keys behind and a stale
    // PlayerPath would change the outcome.
    Clean();
    player32_ = folder_ / L"PluvoPlayer32.ocx";
    ASSERT_TRUE(test::WriteFileBytes(player32_, std::string(1500, '3')));
    wchar_t system[MAX_PATH] = {};
    ASSERT_GT(GetSystemDirectoryW(system, MAX_PATH), 0u);
    player64_ = std::wstring(system) + L"\\PluvoPatchTest\\PluvoPlayer64.ocx";
    PVOID saved = nullptr;
    ASSERT_TRUE(Wow64DisableWow64FsRedirection(&saved));
    // The result is not checked because the folder may exist from an earlier test; the write that
    // follows shows whether it is usable.
    CreateDirectoryW((std::wstring(system) + L"\\PluvoPatchTest").c_str(), nullptr);
    // The result is kept and asserted only after the revert: a failing ASSERT returns at once and
    // would leave redirection off for this thread.
    const bool written = test::WriteFileBytes(player64_, std::string(2100, '6'));
    Wow64RevertWow64FsRedirection(saved);
    ASSERT_TRUE(written);
    // With redirection on again, the same path string now leads to the other folder, so this write
    // does not overwrite the 64-bit file.
    ASSERT_TRUE(test::CreateFolders(std::wstring(system) + L"\\PluvoPatchTest"));
    ASSERT_TRUE(test::WriteFileBytes(player64_, "the redirected side"));

    digest32_ = Sha256sum(test::UnixPathOf(player32_));
    wchar_t windows[MAX_PATH] = {};
    ASSERT_GT(GetWindowsDirectoryW(windows, MAX_PATH), 0u);
    // Through Unix paths system32 and syswow64 are two plain folders, so each file is read without
    // redirection choosing between them.
    digest64_ = Sha256sum(test::UnixPathOf(windows) + "/system32/PluvoPatchTest/PluvoPlayer64.ocx");
    digestRedirected_ = Sha256sum(test::UnixPathOf(windows) + "/syswow64/PluvoPatchTest/PluvoPlayer64.ocx");
    // A failed sha256sum must stop here; otherwise the rows that expect no match would pass for
    // the wrong reason.
    ASSERT_EQ(digest32_.size(), 64u);
    ASSERT_EQ(digest64_.size(), 64u);
  }
  void TearDown() override { Clean(); }
  static void Clean() {
    for (RegView view : {RegView::Bits32, RegView::Bits64}) test::RegDeleteKeyTree(L"HKLM\\Software\\Pelmarondi", view);
  }
  static void SetPlayerPath(RegView view, const std::wstring& path) {
    test::RegAddValue(kPluginKey, L"PlayerPath", L"REG_SZ", path, view);
  }
  // Each check gets a new record, so a patchMatched set by an earlier row cannot carry over.
  static std::unique_ptr<PlayerUpdate> Record() {
    return std::make_unique<PlayerUpdate>(PlayerType::Plugin, 11, 12, PlayerVersion{}, PlayerVersion{},
                                          PlayerVersion{11, 2, 202, 228, L""}, true);
  }

  test::TempFolder folder_;
  std::wstring player32_, player64_;
  std::string digest32_, digest64_, digestRedirected_;
};

std::string Upper(std::string text) {
  // The cast to unsigned char is needed because toupper is undefined for negative char values.
  for (char& c : text) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return text;
}

TEST_F(PatchDigestTest, InstalledFilesAgainstTheEntrysDigests) {
  // Full length and valid hex digits, so a row using it fails on the value and not on the form.
  const std::string wrong(64, '0');
  struct Row {
    const char* name;
    // Decides whether hash64 counts: the first row matches despite a wrong hash64, while the same
    // digests with wow64 set do not.
    bool wow64;
    bool path32, path64;  // "PlayerPath" present in the view
    std::string hash32, hash64;
    bool matched;
    // Empty in every row: neither a mismatch nor an absent PlayerPath is logged.
    std::vector<std::wstring> log;
  } rows[] = {
      {"32-bit Windows: only the 32-bit file", false, true, false, digest32_, wrong, true, {}},
      {"32-bit file differs", false, true, true, wrong, digest64_, false, {}},
      {"64-bit Windows: both files match", true, true, true, digest32_, digest64_, true, {}},
      {"64-bit Windows: wrong hash64", true, true, true, digest32_, wrong, false, {}},
      {"64-bit Windows: hash64 of the redirected side", true, true, true, digest32_, digestRedirected_, false, {}},
      {"64-bit Windows: no 64-bit player", true, true, false, digest32_, digest64_, false, {}},
      {"upper-case digest", false, true, false, Upper(digest32_), wrong, false, {}},
      {"63 characters", false, true, false, digest32_.substr(0, 63), wrong, false, {}},
      {"no PlayerPath: no digest", false, false, false, digest32_, digest64_, false, {}},
  };
  for (const Row& row : rows) {
    Clean();
    test::RegAddValue(kPluginKey, L"Version", L"REG_SZ", L"11.2.202.228", RegView::Bits32);
    if (row.path32) SetPlayerPath(RegView::Bits32, player32_);
    if (row.path64) SetPlayerPath(RegView::Bits64, player64_);
    const PlatformFacts facts{OsGeneration::kVistaOr7, row.wow64};
    auto record = Record();
    record->hash32 = row.hash32;
    record->hash64 = row.hash64;
    LogCapture log;
    CheckPatchDigests(*record, SystemRegistry(), SystemFileDigester(), facts);
    EXPECT_EQ(record->patchMatched, row.matched) << row.name;
    EXPECT_EQ(log.Messages(), row.log) << row.name;
  }
}

// hash32 is the digest of player32_, so neither file could match anyway; the single expected
// message shows that the file itself was turned down, since a plain mismatch logs nothing.
TEST_F(PatchDigestTest, MissingAndEmptyPlayerFilesNeverMatch) {
  const std::wstring empty = folder_ / L"empty.ocx";
  ASSERT_TRUE(test::WriteFileBytes(empty, ""));
  struct Row {
    const char* name;
    std::wstring path;
    const wchar_t* message;
  } rows[] = {
      {"missing file", folder_ / L"gone.ocx", L"1151 2"},
      {"empty file", empty, L"1152 0"},
  };
  for (const Row& row : rows) {
    Clean();
    SetPlayerPath(RegView::Bits32, row.path);
    auto record = Record();
    record->hash32 = digest32_;
    LogCapture log;
    CheckPatchDigests(*record, SystemRegistry(), SystemFileDigester(), PlatformFacts{OsGeneration::kVistaOr7, false});
    EXPECT_FALSE(record->patchMatched) << row.name;
    EXPECT_EQ(log.Messages(), std::vector<std::wstring>{row.message}) << row.name;
  }
}

TEST_F(PatchDigestTest, DocumentWalkWithTheRealCheck) {
  SetPlayerPath(RegView::Bits32, player32_);
  SetPlayerPath(RegView::Bits64, player64_);
  const PlatformFacts wow64{OsGeneration::kVistaOr7, true};
  auto entry = [](const std::string& hash32, const std::string& hash64, const std::string& path) {
    return "<patch><Plugin hash32=\"" + hash32 + "\" hash64=\"" + hash64 + "\" path=\"" + path + "\"/></patch>";
  };
  // The third offer would reject the document (its path climbs out), were it examined.
  const std::string body = entry(digest32_, std::string(64, 'f'), "11.2.202.200") +
                           entry(digest32_, digest64_, "11.2.202.228") + entry(digest32_, digest64_, "../x");
  auto record = Record();
  LogCapture log;
  ASSERT_TRUE(ParsePatchDocument(record, body.c_str(),
                                 PatchDocument::InstalledFileCheck(SystemRegistry(), SystemFileDigester(), wow64)));
  EXPECT_TRUE(record->patchMatched);
  EXPECT_EQ(record->PatchUrl(),
            L"/pub/pluvoplayer/update/current/sau/11/install/patch/11.2.202.228/patch_all_win_pl_sgn.z");
  // hash32 is the same in all the offers, so hash64 is what shows that the record holds the second
  // offer's digests and not those of the first.
  EXPECT_EQ(record->hash64, digest64_);
  EXPECT_TRUE(log.Messages().empty());
}

}  // namespace
