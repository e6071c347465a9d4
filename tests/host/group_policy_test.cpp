#include "config/group_policy.h"

#include <gtest/gtest.h>

#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "common/log_capture.h"
#include "fakes/fake_registry.h"
#include "server/version_pin.h"

namespace {

const std::wstring kKey = GroupPolicy::kKeyPath;
constexpr size_t kActiveX = PlayerIndex(PlayerType::ActiveX);
constexpr size_t kPlugin = PlayerIndex(PlayerType::Plugin);
constexpr size_t kPepper = PlayerIndex(PlayerType::Pepper);

PlayerVersion Version(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  PlayerVersion version;
  version.major = a;
  version.minor = b;
  version.buildMajor = c;
  version.buildMinor = d;
  return version;
}

TEST(VersionPrefix, ParseAcceptsOneToFourDecimalComponentsAndPrintsThemBack) {
  const struct {
    const wchar_t* text;
    size_t count;  // 0: refused
  } rows[] = {
      {L"11", 1},
      {L"11.2", 2},
      {L"11.2.202", 3},
      {L"11.2.202.233", 4},
      {L"0", 1},
      {L"0.0.0.0", 4},
      {L"4294967295.4294967295.4294967295.4294967295", 4},
      {L"4294967296", 0},   // past 32 bits
      {L"99999999999", 0},  // eleven digits
      {L"11.2.202.233.1", 0},
      {L"", 0},
      {L".", 0},
      {L"11.", 0},
      {L".11", 0},
      {L"11..2", 0},
      {L"011", 0},  // would print back as "11"
      {L"11.02", 0},
      {L" 11", 0},
      {L"11 ", 0},
      {L"+11", 0},
      {L"-1", 0},
      {L"11,2", 0},
      {L"1a", 0},
      {L"\x0661\x0661", 0},  // Arabic-Indic digits
  };
  for (const auto& row : rows) {
    const std::optional<VersionPrefix> prefix = VersionPrefix::Parse(row.text);
    SCOPED_TRACE(std::string(row.text, row.text + std::wcslen(row.text)));
    if (row.count == 0) {
      EXPECT_FALSE(prefix);
      continue;
    }
    ASSERT_TRUE(prefix);
    EXPECT_EQ(prefix->Count(), row.count);
    EXPECT_EQ(prefix->Text(), row.text);
  }
  EXPECT_FALSE(VersionPrefix::Parse(std::wstring(L"11\0.2", 5)));  // an inner terminator
}

TEST(VersionPrefix, MatchesWholeComponentsOnly) {
  const struct {
    const wchar_t* prefix;
    PlayerVersion version;
    bool matches;
  } rows[] = {
      {L"11.2", Version(11, 2, 202, 233), true},
      {L"11.2", Version(11, 20, 1, 1), false},  // not a text prefix
      {L"11.2", Version(11, 3, 0, 0), false},
      {L"11.2", Version(1, 12, 0, 0), false},
      {L"11", Version(11, 0, 0, 0), true},
      {L"11", Version(11, 99, 1, 1), true},
      {L"11", Version(110, 0, 0, 0), false},
      {L"11", Version(1, 1, 0, 0), false},
      {L"11", Version(12, 0, 0, 0), false},
      {L"11.2.202", Version(11, 2, 202, 0), true},
      {L"11.2.202", Version(11, 2, 2020, 0), false},
      {L"11.2.202.233", Version(11, 2, 202, 233), true},
      {L"11.2.202.233", Version(11, 2, 202, 234), false},
      {L"11.2.202.233", Version(11, 2, 202, 23), false},
      {L"11.0", Version(11, 0, 5, 5), true},
      {L"11.0", Version(11, 1, 0, 0), false},
      {L"0", Version(0, 0, 0, 0), true},  // the zero version: only a prefix of zeros holds it
      {L"4294967295", Version(4294967295u, 0, 0, 0), true},
      {L"4294967295", Version(0, 0, 0, 0), false},
  };
  for (const auto& row : rows) {
    const std::optional<VersionPrefix> prefix = VersionPrefix::Parse(row.prefix);
    ASSERT_TRUE(prefix);
    EXPECT_EQ(Matches(*prefix, row.version), row.matches)
        << std::string(row.prefix, row.prefix + std::wcslen(row.prefix)) << " against "
        << std::string(row.version.Dotted().begin(), row.version.Dotted().end());
  }
  EXPECT_FALSE(Matches(VersionPrefix(), Version(11, 2, 0, 0)));  // an empty prefix holds nothing
}

// One value's fixture: how it is stored, and what the reader makes of it.
struct Stored {
  enum Kind { Dword, Qword, String, RawBytes } kind;
  uint32_t number = 0;
  std::wstring text;
  std::string bytes;  // RawBytes: stored as REG_SZ with these bytes
};

Stored Dw(uint32_t n) { return {Stored::Dword, n, L"", ""}; }
Stored Qw(uint32_t n) { return {Stored::Qword, n, L"", ""}; }
Stored Sz(const std::wstring& t) { return {Stored::String, 0, t, ""}; }

void Put(FakeRegistry& registry, const std::wstring& name, const Stored& stored, RegistryView view) {
  switch (stored.kind) {
    case Stored::Dword:
      registry.SetDword(kKey, name, stored.number, view);
      break;
    case Stored::Qword:
      registry.SetQword(kKey, name, stored.number, view);
      break;
    case Stored::String:
      registry.SetString(kKey, name, stored.text, view);
      break;
    case Stored::RawBytes:
      registry.Set(kKey, name, RegistryType::kString, stored.bytes, view);
      break;
  }
}

// What Read took from one value: its field as text ("" when unset).
std::wstring Taken(const GroupPolicy::Policy& policy, const std::wstring& name) {
  namespace V = GroupPolicy::Value;
  auto prefix = [](const std::optional<VersionPrefix>& p) { return p ? p->Text() : L""; };
  auto flag = [](const std::optional<bool>& b) { return b ? (*b ? L"1" : L"0") : L""; };
  if (name == V::kAutoUpdateMode)
    return policy.autoUpdateMode ? std::to_wstring(static_cast<int>(*policy.autoUpdateMode)) : L"";
  if (name == V::kCheckFrequencyDays)
    return policy.checkFrequencyDays ? std::to_wstring(*policy.checkFrequencyDays) : L"";
  for (size_t variant = 0; variant < kVariantCount; ++variant) {
    if (name == V::kTargetPrefix[variant]) return prefix(policy.targetPrefix[variant]);
    if (name == V::kRollback[variant]) return flag(policy.rollback[variant]);
  }
  ADD_FAILURE() << "unknown value";
  return L"";
}

TEST(GroupPolicyRead, EachValueIsTakenOnlyWithItsTypeAndRange) {
  namespace V = GroupPolicy::Value;
  using R = GroupPolicy::Reason;
  const std::string twoBytes("1", 1);
  const struct {
    const wchar_t* name;
    Stored stored;
    const wchar_t* taken;     // "" when ignored
    std::optional<R> reason;  // why it was ignored
  } rows[] = {
      {V::kAutoUpdateMode, Dw(0), L"0", {}},
      {V::kAutoUpdateMode, Dw(1), L"1", {}},
      {V::kAutoUpdateMode, Dw(2), L"2", {}},
      {V::kAutoUpdateMode, Dw(3), L"", R::OutOfRange},
      {V::kAutoUpdateMode, Dw(0xFFFFFFFF), L"", R::OutOfRange},
      {V::kAutoUpdateMode, Sz(L"1"), L"", R::WrongType},  // four bytes, as a DWORD would be
      {V::kAutoUpdateMode, Qw(1), L"", R::WrongType},
      {V::kCheckFrequencyDays, Dw(1), L"1", {}},
      {V::kCheckFrequencyDays, Dw(3), L"3", {}},
      {V::kCheckFrequencyDays, Dw(0), L"", R::OutOfRange},
      {V::kCheckFrequencyDays, Dw(4), L"", R::OutOfRange},
      {V::kCheckFrequencyDays, Sz(L"2"), L"", R::WrongType},
      {V::kTargetPrefix[kActiveX], Sz(L"11.2"), L"11.2", {}},
      {V::kTargetPrefix[kPlugin], Sz(L"32"), L"32", {}},
      {V::kTargetPrefix[kPepper], Sz(L"11.2.202.233"), L"11.2.202.233", {}},
      {V::kTargetPrefix[kPepper], Sz(L""), L"", R::Empty},
      {V::kTargetPrefix[kPepper], Sz(L"11.x"), L"", R::MalformedPrefix},
      {V::kTargetPrefix[kPepper], Sz(L"11.2."), L"", R::MalformedPrefix},
      {V::kTargetPrefix[kPepper], Sz(std::wstring(200, L'1')), L"", R::MalformedPrefix},  // longer than any prefix
      {V::kTargetPrefix[kPepper], Dw(11), L"", R::WrongType},
      {V::kTargetPrefix[kPepper], {Stored::RawBytes, 0, L"", twoBytes}, L"", R::MalformedPrefix},  // half a unit
      {V::kTargetPrefix[kPepper], {Stored::RawBytes, 0, L"", ""}, L"", R::Empty},                  // no bytes at all
      {V::kRollback[kActiveX], Dw(0), L"0", {}},
      {V::kRollback[kPlugin], Dw(1), L"1", {}},
      {V::kRollback[kPepper], Dw(2), L"", R::OutOfRange},
      {V::kRollback[kPepper], Sz(L"1"), L"", R::WrongType},
  };
  for (const auto& row : rows) {
    const std::wstring name = row.name;
    SCOPED_TRACE(std::string(name.begin(), name.end()) + " -> " +
                 std::string(row.taken, row.taken + std::wcslen(row.taken)));
    FakeRegistry registry;
    Put(registry, name, row.stored, RegistryView::Bits64);
    LogCapture log;
    const GroupPolicy::Policy policy = GroupPolicy::Read(registry);
    EXPECT_TRUE(policy.keyPresent);
    EXPECT_EQ(Taken(policy, name), row.taken);
    if (row.reason) {
      ASSERT_EQ(policy.ignored.size(), 1u);
      EXPECT_EQ(policy.ignored[0].value, name);
      EXPECT_EQ(policy.ignored[0].reason, *row.reason);
      EXPECT_TRUE(policy.Empty());
      const std::wstring expected = L"1480 " + name + L": " + GroupPolicy::ReasonText(*row.reason);
      ASSERT_EQ(log.Entries().size(), 1u);
      EXPECT_EQ(log.Entries()[0].first, LogLevel::Warning);
      EXPECT_EQ(log.Entries()[0].second, expected);
    } else {
      EXPECT_TRUE(policy.ignored.empty());
      EXPECT_FALSE(policy.Empty());
      EXPECT_TRUE(log.Entries().empty());
    }
    EXPECT_EQ(registry.OpenKeys(), 0);
  }
}

// Read follows the table: each row's value is taken at its bounds, refused just past them
// and with the other type, and fills a field of its own.
TEST(GroupPolicyRead, EveryRowOfTheTableIsReadByItsKindAndRange) {
  using R = GroupPolicy::Reason;
  struct Case {
    Stored stored;
    std::wstring taken;  // "" when ignored
    std::optional<R> reason;
  };
  for (const GroupPolicy::Definition& value : GroupPolicy::kValues) {
    const std::wstring name = value.name;
    std::vector<Case> cases;
    if (value.kind == GroupPolicy::Kind::Prefix) {
      EXPECT_EQ(value.minimum, 0u);
      EXPECT_EQ(value.maximum, 0u);
      cases = {{Sz(L"11.2"), L"11.2", {}}, {Dw(11), L"", R::WrongType}, {Sz(L"11.2."), L"", R::MalformedPrefix}};
    } else {
      ASSERT_LE(value.minimum, value.maximum);
      if (value.kind == GroupPolicy::Kind::Switch) {
        EXPECT_EQ(value.minimum, 0u);
        EXPECT_EQ(value.maximum, 1u);
      }
      cases = {{Dw(value.minimum), std::to_wstring(value.minimum), {}},
               {Dw(value.maximum), std::to_wstring(value.maximum), {}},
               {Dw(value.maximum + 1), L"", R::OutOfRange},
               {Sz(std::to_wstring(value.minimum)), L"", R::WrongType}};
      if (value.minimum > 0) cases.push_back({Dw(value.minimum - 1), L"", R::OutOfRange});
    }
    for (const Case& row : cases) {
      SCOPED_TRACE(std::string(name.begin(), name.end()) + " -> " + std::string(row.taken.begin(), row.taken.end()));
      FakeRegistry registry;
      Put(registry, name, row.stored, RegistryView::Bits64);
      const GroupPolicy::Policy policy = GroupPolicy::Read(registry);
      EXPECT_EQ(Taken(policy, name), row.taken);
      ASSERT_EQ(policy.ignored.size(), row.reason ? 1u : 0u);
      if (row.reason) {
        EXPECT_EQ(policy.ignored[0].reason, *row.reason);
      }
    }
  }

  // All rows at once: every field of the policy is filled, each from its own row.
  FakeRegistry registry;
  for (const GroupPolicy::Definition& value : GroupPolicy::kValues)
    Put(registry, value.name, value.kind == GroupPolicy::Kind::Prefix ? Sz(L"11") : Dw(value.maximum),
        RegistryView::Bits64);
  const GroupPolicy::Policy policy = GroupPolicy::Read(registry);
  EXPECT_TRUE(policy.ignored.empty());
  EXPECT_TRUE(policy.autoUpdateMode && policy.checkFrequencyDays && policy.targetPrefix[kActiveX] &&
              policy.targetPrefix[kPlugin] && policy.targetPrefix[kPepper] && policy.rollback[kActiveX] &&
              policy.rollback[kPlugin] && policy.rollback[kPepper]);
  for (size_t i = 0; i < std::size(GroupPolicy::kValues); ++i)
    for (size_t j = i + 1; j < std::size(GroupPolicy::kValues); ++j)
      EXPECT_NE(std::wstring(GroupPolicy::kValues[i].name), GroupPolicy::kValues[j].name);
}

TEST(GroupPolicyRead, NoKeyMeansNoPolicyAndNothingLogged) {
  FakeRegistry registry;
  LogCapture log;
  const GroupPolicy::Policy policy = GroupPolicy::Read(registry);
  EXPECT_FALSE(policy.keyPresent);
  EXPECT_TRUE(policy.Empty());
  EXPECT_TRUE(policy.ignored.empty());
  EXPECT_TRUE(log.Entries().empty());
}

TEST(GroupPolicyRead, OnlyThe64BitViewCounts) {
  FakeRegistry registry;
  registry.SetDword(kKey, GroupPolicy::Value::kAutoUpdateMode, 2, RegistryView::Bits32);
  const GroupPolicy::Policy policy = GroupPolicy::Read(registry);
  EXPECT_FALSE(policy.keyPresent);
  EXPECT_FALSE(policy.autoUpdateMode);
}

// A full key with good and bad values: the good ones are all taken, each bad one is
// ignored alone, and each is logged once.
TEST(GroupPolicyRead, BadValuesDoNotSpoilTheGoodOnes) {
  namespace V = GroupPolicy::Value;
  FakeRegistry registry;
  registry.SetDword(kKey, V::kAutoUpdateMode, 1, RegistryView::Bits64);
  registry.SetDword(kKey, V::kCheckFrequencyDays, 9, RegistryView::Bits64);
  registry.SetString(kKey, V::kTargetPrefix[kActiveX], L"11.2", RegistryView::Bits64);
  registry.SetString(kKey, V::kTargetPrefix[kPlugin], L"11.20.", RegistryView::Bits64);
  registry.SetDword(kKey, V::kRollback[kActiveX], 1, RegistryView::Bits64);
  registry.SetString(kKey, V::kRollback[kPepper], L"1", RegistryView::Bits64);
  LogCapture log;
  const GroupPolicy::Policy policy = GroupPolicy::Read(registry);
  EXPECT_EQ(policy.autoUpdateMode, AutoUpdateMode::Notify);
  EXPECT_FALSE(policy.checkFrequencyDays);
  EXPECT_EQ(policy.targetPrefix[kActiveX], VersionPrefix::Parse(L"11.2"));
  EXPECT_FALSE(policy.targetPrefix[kPlugin]);
  EXPECT_FALSE(policy.targetPrefix[kPepper]);
  EXPECT_EQ(policy.rollback[kActiveX], true);
  EXPECT_FALSE(policy.rollback[kPepper]);
  EXPECT_EQ(log.Messages(), (std::vector<std::wstring>{L"1480 CheckFrequencyDays: out of range",
                                                       L"1480 TargetVersionPrefix_Plugin: malformed prefix",
                                                       L"1480 RollbackToTarget_Pepper: wrong type"}));
}

TEST(GroupPolicyRead, AValueTheRegistryRefusesIsIgnoredAsUnreadable) {
  FakeRegistry registry;
  registry.SetDword(kKey, GroupPolicy::Value::kAutoUpdateMode, 1, RegistryView::Bits64);
  registry.SetString(kKey, GroupPolicy::Value::kTargetPrefix[kPepper], L"11", RegistryView::Bits64);
  registry.Fail(FakeRegistry::Call::QueryValue, FakeRegistry::kAccessDenied);
  const GroupPolicy::Policy policy = GroupPolicy::Read(registry);
  EXPECT_TRUE(policy.Empty());
  // Every value read, each refused, in the order Read reads them (the order of its log).
  std::vector<std::wstring> read;
  for (const GroupPolicy::Ignored& ignored : policy.ignored) {
    EXPECT_EQ(ignored.reason, GroupPolicy::Reason::Unreadable);
    read.push_back(ignored.value);
  }
  EXPECT_EQ(read, (std::vector<std::wstring>{L"AutoUpdateMode", L"CheckFrequencyDays", L"TargetVersionPrefix_ActiveX",
                                             L"TargetVersionPrefix_Plugin", L"TargetVersionPrefix_Pepper",
                                             L"RollbackToTarget_ActiveX", L"RollbackToTarget_Plugin",
                                             L"RollbackToTarget_Pepper"}));
}

// A variant's values, by the names an administrator writes, fill that variant's slot of
// the policy and then of the settings' targets; the other variants' targets stay as they
// were.
TEST(GroupPolicyVariants, EachVariantsValuesReachItsOwnTargetOnly) {
  const struct {
    PlayerType type;
    const wchar_t* prefixName;
    const wchar_t* rollbackName;
  } rows[] = {
      {PlayerType::ActiveX, L"TargetVersionPrefix_ActiveX", L"RollbackToTarget_ActiveX"},
      {PlayerType::Plugin, L"TargetVersionPrefix_Plugin", L"RollbackToTarget_Plugin"},
      {PlayerType::Pepper, L"TargetVersionPrefix_Pepper", L"RollbackToTarget_Pepper"},
  };
  const std::optional<VersionPrefix> before = VersionPrefix::Parse(L"9");
  const std::optional<VersionPrefix> pinned = VersionPrefix::Parse(L"11.2");
  for (const auto& row : rows) {
    SCOPED_TRACE(PlayerTypeElementName(row.type));
    const size_t slot = PlayerIndex(row.type);
    EXPECT_EQ(std::wstring(GroupPolicy::Value::kTargetPrefix[slot]), row.prefixName);
    EXPECT_EQ(std::wstring(GroupPolicy::Value::kRollback[slot]), row.rollbackName);

    FakeRegistry registry;
    registry.SetString(kKey, row.prefixName, L"11.2", RegistryView::Bits64);
    registry.SetDword(kKey, row.rollbackName, 0, RegistryView::Bits64);
    const GroupPolicy::Policy policy = GroupPolicy::Read(registry);
    ServiceSettings settings;
    for (VersionTarget& target : settings.policyTargets) target = {before, true};
    ApplyGroupPolicy(policy, settings);
    for (PlayerType type : kPlayerTypes) {
      SCOPED_TRACE(PlayerTypeElementName(type));
      const size_t other = PlayerIndex(type);
      const bool own = type == row.type;
      EXPECT_EQ(policy.targetPrefix[other], own ? pinned : std::nullopt);
      EXPECT_EQ(policy.rollback[other], own ? std::optional<bool>(false) : std::nullopt);
      EXPECT_EQ(TargetOf(settings, type).prefix, own ? pinned : before);
      EXPECT_EQ(TargetOf(settings, type).rollback, !own);
    }
  }
}

TEST(GroupPolicyRead, AKeyThatCannotOpenIsNoPolicy) {
  FakeRegistry registry;
  registry.SetDword(kKey, GroupPolicy::Value::kAutoUpdateMode, 1, RegistryView::Bits64);
  registry.Fail(FakeRegistry::Call::OpenKey, FakeRegistry::kAccessDenied);
  const GroupPolicy::Policy policy = GroupPolicy::Read(registry);
  EXPECT_FALSE(policy.keyPresent);
  EXPECT_TRUE(policy.Empty());
}

}  // namespace
