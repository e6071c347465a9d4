// The policy reader against the registry of the Wine prefix: values are written with
// reg.exe into the 64-bit view, as an administrator's tools write them, and read through
// the program's own registry port.
#include "config/group_policy.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/log_capture.h"
#include "server/player_type.h"
#include "support/wine_support.h"

namespace {

using test::RegView;
namespace V = GroupPolicy::Value;
using R = GroupPolicy::Reason;

// GroupPolicy::kKeyPath is appended to the hive name here, because reg.exe takes the hive as part
// of the key's path.
const std::wstring kRegKey = std::wstring(L"HKLM\\") + GroupPolicy::kKeyPath;
constexpr size_t kActiveX = PlayerIndex(PlayerType::ActiveX);
constexpr size_t kPlugin = PlayerIndex(PlayerType::Plugin);
constexpr size_t kPepper = PlayerIndex(PlayerType::Pepper);

// The registry outlives the process, so the policy key is removed both before and after each test:
// before, because an aborted run may have left values behind, and after, so that no policy stays
// in the prefix for other tests.
class GroupPolicyTest : public ::testing::Test {
 protected:
  void SetUp() override { Clean(); }
  void TearDown() override { Clean(); }
  // Deleting in both views covers a value written with either /reg:32 or /reg:64. Where the views
  // share the key, the first deletion already takes it and the second finds nothing left.
  static void Clean() {
    for (RegView view : {RegView::Bits32, RegView::Bits64}) test::RegDeleteKeyTree(kRegKey, view);
  }
};

// One value written alone into the key. The data column serves twice: it is what reg.exe is given
// and, for a value that is taken, the text that Taken must return. A number therefore has to be
// written in plain decimal and a prefix in the form VersionPrefix::Text prints.
struct Row {
  const char* name;
  const wchar_t* value;  // nullptr: no key at all
  const wchar_t* type;
  const wchar_t* data;
  std::optional<R> ignoredFor;  // unset: taken
};

// Which field Read filled from the value, as text ("" when unset).
std::wstring Taken(const GroupPolicy::Policy& p, const std::wstring& name) {
  auto prefix = [](const std::optional<VersionPrefix>& v) { return v ? v->Text() : std::wstring(); };
  // Generic because the mode, the frequency and the rollback switch are read through the same
  // lambda; the cast gives to_wstring a plain number, so a mode set with the data "2" comes back
  // as "2".
  auto number = [](const auto& v) { return v ? std::to_wstring(static_cast<unsigned>(*v)) : std::wstring(); };
  if (name == V::kAutoUpdateMode) return number(p.autoUpdateMode);
  if (name == V::kCheckFrequencyDays) return number(p.checkFrequencyDays);
  for (size_t variant = 0; variant < kVariantCount; ++variant) {
    if (name == V::kTargetPrefix[variant]) return prefix(p.targetPrefix[variant]);
    if (name == V::kRollback[variant]) return number(p.rollback[variant]);
  }
  // No row has "?" as its data, so a name that matches no field fails the comparison instead of
  // looking like an unset value.
  return L"?";
}

TEST_F(GroupPolicyTest, ValuesWrittenWithRegExeAreReadOrIgnoredWithAWarning) {
  const Row rows[] = {
      {"mode silent", V::kAutoUpdateMode, L"REG_DWORD", L"0", {}},
      {"mode notify", V::kAutoUpdateMode, L"REG_DWORD", L"1", {}},
      {"mode disabled", V::kAutoUpdateMode, L"REG_DWORD", L"2", {}},
      {"mode out of range", V::kAutoUpdateMode, L"REG_DWORD", L"3", R::OutOfRange},
      {"mode as text", V::kAutoUpdateMode, L"REG_SZ", L"1", R::WrongType},
      {"mode as QWORD", V::kAutoUpdateMode, L"REG_QWORD", L"1", R::WrongType},
      {"frequency 1", V::kCheckFrequencyDays, L"REG_DWORD", L"1", {}},
      {"frequency 3", V::kCheckFrequencyDays, L"REG_DWORD", L"3", {}},
      {"frequency 0", V::kCheckFrequencyDays, L"REG_DWORD", L"0", R::OutOfRange},
      {"frequency 4", V::kCheckFrequencyDays, L"REG_DWORD", L"4", R::OutOfRange},
      {"frequency as text", V::kCheckFrequencyDays, L"REG_SZ", L"2", R::WrongType},
      {"ActiveX prefix", V::kTargetPrefix[kActiveX], L"REG_SZ", L"11.2", {}},
      {"plugin generation", V::kTargetPrefix[kPlugin], L"REG_SZ", L"32", {}},
      {"pepper full version", V::kTargetPrefix[kPepper], L"REG_SZ", L"11.2.202.233", {}},
      {"prefix empty", V::kTargetPrefix[kPepper], L"REG_SZ", L"", R::Empty},
      {"prefix malformed", V::kTargetPrefix[kPepper], L"REG_SZ", L"11.2.x", R::MalformedPrefix},
      {"prefix of five parts", V::kTargetPrefix[kPepper], L"REG_SZ", L"1.2.3.4.5", R::MalformedPrefix},
      {"prefix as expandable text", V::kTargetPrefix[kPepper], L"REG_EXPAND_SZ", L"11.2", R::WrongType},
      {"prefix as DWORD", V::kTargetPrefix[kPepper], L"REG_DWORD", L"11", R::WrongType},
      {"rollback off", V::kRollback[kActiveX], L"REG_DWORD", L"0", {}},
      {"rollback on", V::kRollback[kPlugin], L"REG_DWORD", L"1", {}},
      {"rollback out of range", V::kRollback[kPepper], L"REG_DWORD", L"2", R::OutOfRange},
      {"rollback as text", V::kRollback[kPepper], L"REG_SZ", L"1", R::WrongType},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // All rows run inside one test, so SetUp's cleaning happens only before the first. Without
    // this call the previous row's value would still be in the key and would show up in the policy
    // or in its ignored list.
    Clean();
    test::RegAddValue(kRegKey, row.value, row.type, row.data, RegView::Bits64);
    LogCapture log;
    const GroupPolicy::Policy policy = GroupPolicy::Read(SystemRegistry());
    EXPECT_TRUE(policy.keyPresent);
    if (row.ignoredFor) {
      // The row's value is the only one in the key, so once it is ignored no setting may remain,
      // although keyPresent stays true.
      EXPECT_TRUE(policy.Empty());
      // Fatal because the next lines index the list. A failure here also ends the loop, so the
      // rows after it do not run.
      ASSERT_EQ(policy.ignored.size(), 1u);
      EXPECT_EQ(policy.ignored[0].value, row.value);
      EXPECT_EQ(policy.ignored[0].reason, *row.ignoredFor);
      // The expected entry is built from the row, for instance "1480 AutoUpdateMode: out of range"
      // for the mode 3.
      EXPECT_EQ(log.Messages(), (std::vector<std::wstring>{L"1480 " + std::wstring(row.value) + L": " +
                                                           GroupPolicy::ReasonText(*row.ignoredFor)}));
    } else {
      EXPECT_TRUE(policy.ignored.empty());
      EXPECT_EQ(Taken(policy, row.value), row.data);
      EXPECT_TRUE(log.Messages().empty());
    }
  }
}

// SetUp has just deleted the key. Its absence is the ordinary state of a machine without policies,
// so nothing may be logged.
TEST_F(GroupPolicyTest, NoKeyIsNoPolicy) {
  LogCapture log;
  const GroupPolicy::Policy policy = GroupPolicy::Read(SystemRegistry());
  EXPECT_FALSE(policy.keyPresent);
  EXPECT_TRUE(policy.Empty());
  EXPECT_TRUE(log.Messages().empty());
}

TEST_F(GroupPolicyTest, AnEmptyKeyIsNoPolicyEither) {
  // Adding a value creates the key, and deleting just that value with /v leaves the key behind
  // without any. This is the one case here where keyPresent is true while both the settings and
  // the ignored list are empty.
  test::RegAddValue(kRegKey, V::kAutoUpdateMode, L"REG_DWORD", L"1", RegView::Bits64);
  test::RunProcess(L"reg.exe delete " + test::Quote(kRegKey) + L" /v " + V::kAutoUpdateMode + L" /f /reg:64");
  const GroupPolicy::Policy policy = GroupPolicy::Read(SystemRegistry());
  EXPECT_TRUE(policy.keyPresent);
  EXPECT_TRUE(policy.Empty());
  EXPECT_TRUE(policy.ignored.empty());
}

// Where the prefix keeps the policy key for this 32-bit program. As on 64-bit Windows,
// SOFTWARE\Policies is shared by both views: Wine stores it once (in system.reg as
// Software\Policies\...), and SOFTWARE\Wow6432Node\Policies is the same key, so what
// reg.exe writes with /reg:64 or /reg:32 is one value, and the reader's 64-bit view sees
// both. An ordinary key below SOFTWARE is not shared (the control).
TEST_F(GroupPolicyTest, ThePolicyKeyIsSharedByBothViews) {
  test::RegAddValue(kRegKey, V::kCheckFrequencyDays, L"REG_DWORD", L"2", RegView::Bits64);
  EXPECT_EQ(test::RegQueryValue(kRegKey, V::kCheckFrequencyDays, RegView::Bits32), "0x2");
  EXPECT_EQ(test::RegQueryValue(L"HKLM\\SOFTWARE\\Wow6432Node\\Policies\\Velmo\\PluvoPlayerUpdate",
                                V::kCheckFrequencyDays, RegView::Bits64),
            "0x2");
  EXPECT_EQ(GroupPolicy::Read(SystemRegistry()).checkFrequencyDays, 2u);

  // The second half writes 3 where the first wrote 2, and starts from a deleted key, so the 3 read
  // below can only come from the write through the 32-bit view.
  Clean();
  test::RegAddValue(kRegKey, V::kCheckFrequencyDays, L"REG_DWORD", L"3", RegView::Bits32);
  EXPECT_EQ(GroupPolicy::Read(SystemRegistry()).checkFrequencyDays, 3u);

  const std::wstring control = L"HKLM\\SOFTWARE\\Velmo\\PluvoPolicyViewProbe";
  test::RegAddValue(control, L"Probe", L"REG_DWORD", L"1", RegView::Bits32);
  EXPECT_FALSE(test::RegQueryValue(control, L"Probe", RegView::Bits64));
  // This removes the parent key Velmo in both views, not just the probe, so anything else stored
  // below it goes as well. The check above is not fatal, so the cleanup also runs when that check
  // fails.
  for (RegView view : {RegView::Bits32, RegView::Bits64}) test::RegDeleteKeyTree(L"HKLM\\SOFTWARE\\Velmo", view);
}

}  // namespace
