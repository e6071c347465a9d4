#pragma once

// The Group Policy values of a machine as a release engineer gives them (lint's
// --policy NAME=VALUE, a fleet group's policy table), read by the service's own reader
// (GroupPolicy::Read) from a registry in memory that holds them with their registry
// types, and applied to the service's settings as the service applies them
// (ApplyGroupPolicy). So a value of the wrong type or out of range is ignored exactly as
// the service ignores it, and the service's records decide with what is left.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "config/group_policy.h"
#include "config/service_settings.h"
#include "platform/registry_port.h"

namespace Publish {

// One value of the policy key, as the registry holds it.
struct PolicyValue {
  std::wstring name;  // one of GroupPolicy::Value, spelled as the service spells it
  uint32_t type = RegistryType::kDword;
  // The stored bytes: a REG_DWORD's four bytes, least significant first; a REG_SZ's text
  // and its terminator in wchar_t units of this build, as Windows stores its text.
  std::string bytes;
};

// The value name the service reads that name spells, comparing as the registry compares
// names (ASCII letters in either case); nullptr when the service reads no such value.
// number: whether the service reads it as a REG_DWORD (else a REG_SZ).
const wchar_t* PolicyValueName(const std::string& name, bool& number);

// "AutoUpdateMode, CheckFrequencyDays, TargetVersionPrefix_ActiveX, ...": every name.
std::string PolicyValueNames();

PolicyValue DwordPolicyValue(const wchar_t* name, uint32_t number);
// Every byte of text stands for one character (a prefix is ASCII; anything else is
// malformed whatever its encoding).
PolicyValue TextPolicyValue(const wchar_t* name, const std::string& text);

// Reads lint's --policy NAME=VALUE: NAME one of the names above in any case; VALUE a
// decimal number from 0 to 4294967295 is a REG_DWORD for a value the service reads as
// one, any other VALUE (and every VALUE of a prefix) a REG_SZ. False with usage set when
// NAME is no such name, a number does not fit a REG_DWORD, or name is among given
// already (a key holds one value of a name).
bool ParsePolicyArgument(const std::string& item, const std::vector<PolicyValue>& given, PolicyValue& value,
                         std::string& usage);

// A registry that holds the policy key (HKLM\GroupPolicy::kKeyPath, 64-bit view) with
// values, and nothing else: every other key is missing, every write is refused. No
// values: no key, as on a machine without policy. Value names compare as the registry
// compares them.
class PolicyRegistry : public RegistryPort {
 public:
  explicit PolicyRegistry(std::vector<PolicyValue> values) : values_(std::move(values)) {}
  uint32_t OpenKey(const wchar_t* path, RegistryView view, RegistryAccess access,
                   std::unique_ptr<RegistryKey>& key) const override;
  uint32_t CreateKey(const wchar_t* path, RegistryView view, std::unique_ptr<RegistryKey>& key) const override;

 private:
  std::vector<PolicyValue> values_;
};

// What the service makes of a machine's policy values.
struct MachinePolicy {
  GroupPolicy::Policy policy;  // GroupPolicy::Read's reading, its ignored values listed
  // The settings of a machine whose pps.cfg enables silent updating, with the policy
  // applied over them (ApplyGroupPolicy).
  ServiceSettings settings;
};

// Reads values through GroupPolicy::Read and applies them over settings, writing no
// log entry. With no values, the policy is empty and settings are as given.
MachinePolicy ReadMachinePolicy(const std::vector<PolicyValue>& values, const ServiceSettings& settings);

// "AutoUpdateMode: wrong type (the service reads a REG_DWORD from 0 to 2)": the value
// the service ignores, why, and what it reads instead.
std::string IgnoredText(const GroupPolicy::Ignored& ignored);
// The same without the name: "wrong type (the service reads a REG_DWORD from 0 to 2)".
std::string IgnoredReason(const GroupPolicy::Ignored& ignored);

// "silent", "notify", "disabled".
std::string ModeName(AutoUpdateMode mode);

}  // namespace Publish
