// The Group Policy values pluvo-publish is given for a machine (lint's --policy, a fleet
// group's policy): each becomes the registry value an administrator would have set, of
// its type, and the service's reader and ApplyGroupPolicy decide with them over pps.cfg.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "config/group_policy.h"
#include "config/service_settings.h"
#include "server/player_type.h"
#include "tools/publish/policy/policy_values.h"

namespace {

using Publish::PolicyValue;
constexpr size_t kActiveX = PlayerIndex(PlayerType::ActiveX);
constexpr size_t kPlugin = PlayerIndex(PlayerType::Plugin);
constexpr size_t kPepper = PlayerIndex(PlayerType::Pepper);

std::wstring TextOf(const PolicyValue& value) {
  std::wstring text(value.bytes.size() / sizeof(wchar_t), L'\0');
  std::memcpy(text.data(), value.bytes.data(), text.size() * sizeof(wchar_t));
  return text;
}

TEST(PublishPolicy, AnArgumentIsTheValueOfTheTypeAnAdministratorWouldSet) {
  struct Row {
    const char* argument;
    const wchar_t* name;  // as the service spells it
    uint32_t type;
    std::string dword;  // the REG_DWORD's bytes
    std::wstring text;  // the REG_SZ's text with its terminator
  } rows[] = {
      {"AutoUpdateMode=1", GroupPolicy::Value::kAutoUpdateMode, RegistryType::kDword, std::string("\1\0\0\0", 4), L""},
      {"autoupdatemode=2", GroupPolicy::Value::kAutoUpdateMode, RegistryType::kDword, std::string("\2\0\0\0", 4), L""},
      {"CheckFrequencyDays=4294967295", GroupPolicy::Value::kCheckFrequencyDays, RegistryType::kDword,
       std::string("\xFF\xFF\xFF\xFF", 4), L""},
      // Text where a number is read stays text: the service ignores it as of the wrong type.
      {"RollbackToTarget_Plugin=yes", GroupPolicy::Value::kRollback[kPlugin], RegistryType::kString, "",
       std::wstring(L"yes", 4)},
      {"RollbackToTarget_Pepper=-1", GroupPolicy::Value::kRollback[kPepper], RegistryType::kString, "",
       std::wstring(L"-1", 3)},
      // A prefix is always text, a generation's number included.
      {"TargetVersionPrefix_Plugin=11", GroupPolicy::Value::kTargetPrefix[kPlugin], RegistryType::kString, "",
       std::wstring(L"11", 3)},
      {"TARGETVERSIONPREFIX_ACTIVEX=", GroupPolicy::Value::kTargetPrefix[kActiveX], RegistryType::kString, "",
       std::wstring(L"", 1)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.argument);
    PolicyValue value;
    std::string usage;
    ASSERT_TRUE(Publish::ParsePolicyArgument(row.argument, {}, value, usage)) << usage;
    EXPECT_EQ(value.name, row.name);
    EXPECT_EQ(value.type, row.type);
    if (row.type == RegistryType::kDword) {
      EXPECT_EQ(value.bytes, row.dword);
    } else {
      EXPECT_EQ(TextOf(value), row.text);
    }
  }
}

// The registry in memory answers as the machine's would: the policy key in the 64-bit
// view only, names in any case, a long value with its size (and the service then reads
// a prefix too long for it as malformed), no writes.
TEST(PublishPolicy, TheRegistryInMemoryHoldsOnlyThePolicyKey) {
  const PolicyValue mode = Publish::DwordPolicyValue(GroupPolicy::Value::kAutoUpdateMode, 1);
  const PolicyValue prefix = Publish::TextPolicyValue(GroupPolicy::Value::kTargetPrefix[kPlugin], std::string(80, '1'));
  const Publish::PolicyRegistry registry({mode, prefix});
  std::unique_ptr<RegistryKey> key;
  EXPECT_EQ(registry.OpenKey(GroupPolicy::kKeyPath, RegistryView::Bits32, RegistryAccess::Read, key),
            RegistryResult::kNotFound);
  EXPECT_EQ(registry.OpenKey(L"SOFTWARE\\Other", RegistryView::Bits64, RegistryAccess::Read, key),
            RegistryResult::kNotFound);
  EXPECT_EQ(registry.CreateKey(GroupPolicy::kKeyPath, RegistryView::Bits64, key), RegistryResult::kAccessDenied);
  ASSERT_EQ(registry.OpenKey(L"software\\policies\\velmo\\pluvoplayerupdate", RegistryView::Bits64,
                             RegistryAccess::Read, key),
            RegistryResult::kSuccess);
  unsigned char bytes[8] = {};
  uint32_t size = sizeof bytes, type = 0;
  EXPECT_EQ(key->QueryTypedValue(L"autoUpdateMode", type, bytes, size), RegistryResult::kSuccess);
  EXPECT_EQ(type, RegistryType::kDword);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(bytes[0], 1);
  size = sizeof bytes;
  EXPECT_EQ(key->QueryTypedValue(GroupPolicy::Value::kTargetPrefix[kPlugin], type, bytes, size),
            RegistryResult::kMoreData);
  EXPECT_EQ(size, 81 * sizeof(wchar_t));
  EXPECT_EQ(key->SetValue(GroupPolicy::Value::kAutoUpdateMode, RegistryType::kDword, bytes, 4),
            RegistryResult::kAccessDenied);
  size = sizeof bytes;
  EXPECT_EQ(key->QueryTypedValue(GroupPolicy::Value::kCheckFrequencyDays, type, bytes, size),
            RegistryResult::kNotFound);

  const Publish::MachinePolicy machine = Publish::ReadMachinePolicy({mode, prefix}, ServiceSettings{});
  ASSERT_EQ(machine.policy.ignored.size(), 1u);
  EXPECT_EQ(
      Publish::IgnoredText(machine.policy.ignored[0]),
      "TargetVersionPrefix_Plugin: malformed prefix (the service reads a REG_SZ of 1 to 4 dot-separated numbers)");
}

// The policy's mode decides over both flags of pps.cfg, also over the notify mode the
// attempt limit writes there; without a value pps.cfg decides alone, and a value the
// service ignores changes nothing.
TEST(PublishPolicy, ThePolicysModeDecidesOverPpsCfg) {
  struct Row {
    const char* name;
    std::vector<std::string> arguments;
    bool ppsCfgSilent;
    bool silent;  // SilentUpdatingOn after the policy
  } rows[] = {
      {"silent by policy over notify", {"AutoUpdateMode=0"}, false, true},
      {"notify by policy over silent", {"AutoUpdateMode=1"}, true, false},
      {"disabled by policy over silent", {"AutoUpdateMode=2"}, true, false},
      {"no mode: pps.cfg's silent", {"CheckFrequencyDays=2"}, true, true},
      {"no mode: pps.cfg's notify", {}, false, false},
      {"an ignored mode: pps.cfg's notify", {"AutoUpdateMode=silent"}, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<PolicyValue> values;
    for (const std::string& argument : row.arguments) {
      PolicyValue value;
      std::string usage;
      ASSERT_TRUE(Publish::ParsePolicyArgument(argument, values, value, usage)) << usage;
      values.push_back(value);
    }
    ServiceSettings settings;
    settings.silentAutoUpdateEnabled = row.ppsCfgSilent;
    EXPECT_EQ(SilentUpdatingOn(Publish::ReadMachinePolicy(values, settings).settings), row.silent);
  }
}

}  // namespace
