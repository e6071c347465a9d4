#include "tools/publish/policy/policy_values.h"

#include <algorithm>
#include <cstdint>

#include "log/install_log.h"
#include "tools/publish/text/text_escape.h"

namespace Publish {
namespace {

wchar_t Lower(wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; }

// As the registry compares value names: ASCII letters in either case.
bool SameName(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

// The row of the service's table that name spells.
const GroupPolicy::Definition* Find(const std::wstring& name) {
  for (const GroupPolicy::Definition& value : GroupPolicy::kValues) {
    if (SameName(name, value.name)) return &value;
  }
  return nullptr;
}

// Whether the service reads the value as a REG_DWORD (else a REG_SZ).
bool IsNumber(const GroupPolicy::Definition& value) { return value.kind != GroupPolicy::Kind::Prefix; }

// What the service reads for the value, from its kind and range: "a REG_DWORD from 0 to 2",
// "a REG_DWORD 0 or 1", "a REG_SZ of 1 to 4 dot-separated numbers".
std::string Reads(const GroupPolicy::Definition& value) {
  switch (value.kind) {
    case GroupPolicy::Kind::Number:
      return "a REG_DWORD from " + std::to_string(value.minimum) + " to " + std::to_string(value.maximum);
    case GroupPolicy::Kind::Switch:
      return "a REG_DWORD " + std::to_string(value.minimum) + " or " + std::to_string(value.maximum);
    case GroupPolicy::Kind::Prefix:
      return "a REG_SZ of 1 to " + std::to_string(VersionPrefix::kMaxComponents) + " dot-separated numbers";
  }
  return "";
}

class PolicyKey : public RegistryKey {
 public:
  explicit PolicyKey(const std::vector<PolicyValue>& values) : values_(values) {}

  uint32_t QueryValue(const wchar_t* name, void* buffer, uint32_t& size) override {
    uint32_t type = 0;
    return QueryTypedValue(name, type, buffer, size);
  }
  uint32_t QueryTypedValue(const wchar_t* name, uint32_t& type, void* buffer, uint32_t& size) override {
    for (const PolicyValue& value : values_) {
      if (!SameName(value.name, name)) continue;
      type = value.type;
      const uint32_t stored = static_cast<uint32_t>(value.bytes.size());
      const uint32_t capacity = size;
      size = stored;
      if (stored > capacity) return RegistryResult::kMoreData;
      if (stored) std::copy(value.bytes.begin(), value.bytes.end(), static_cast<char*>(buffer));
      return RegistryResult::kSuccess;
    }
    return RegistryResult::kNotFound;
  }
  uint32_t SetValue(const wchar_t*, uint32_t, const void*, uint32_t) override { return RegistryResult::kAccessDenied; }
  uint32_t DeleteValue(const wchar_t*) override { return RegistryResult::kAccessDenied; }

 private:
  const std::vector<PolicyValue>& values_;
};

}  // namespace

const wchar_t* PolicyValueName(const std::string& name, bool& number) {
  const GroupPolicy::Definition* value = Find(std::wstring(name.begin(), name.end()));
  if (!value) return nullptr;
  number = IsNumber(*value);
  return value->name;
}

std::string PolicyValueNames() {
  std::string names;
  for (const GroupPolicy::Definition& value : GroupPolicy::kValues)
    names += (names.empty() ? "" : ", ") + AsciiText(value.name);
  return names;
}

PolicyValue DwordPolicyValue(const wchar_t* name, uint32_t number) {
  PolicyValue value;
  value.name = name;
  value.type = RegistryType::kDword;
  for (int shift = 0; shift < 32; shift += 8) value.bytes += static_cast<char>(number >> shift & 0xFF);
  return value;
}

PolicyValue TextPolicyValue(const wchar_t* name, const std::string& text) {
  std::wstring wide;
  for (unsigned char c : text) wide += static_cast<wchar_t>(c);
  wide += L'\0';
  PolicyValue value;
  value.name = name;
  value.type = RegistryType::kString;
  value.bytes.assign(reinterpret_cast<const char*>(wide.data()), wide.size() * sizeof(wchar_t));
  return value;
}

bool ParsePolicyArgument(const std::string& item, const std::vector<PolicyValue>& given, PolicyValue& value,
                         std::string& usage) {
  const size_t equals = item.find('=');
  const std::string name = item.substr(0, equals);
  bool number = false;
  const wchar_t* known = equals == std::string::npos ? nullptr : PolicyValueName(name, number);
  if (!known) {
    usage = "--policy " + item + ": expected NAME=VALUE, NAME one of " + PolicyValueNames();
    return false;
  }
  for (const PolicyValue& other : given) {
    if (SameName(other.name, known)) {
      usage =
          "--policy " + item + ": " + AsciiText(known) + " is given twice; the policy key holds one value of a name";
      return false;
    }
  }
  const std::string text = item.substr(equals + 1);
  if (number && !text.empty() && text.find_first_not_of("0123456789") == std::string::npos) {
    if (text.size() > 10 || std::stoull(text) > UINT32_MAX) {
      usage = "--policy " + item + ": " + text + " does not fit a REG_DWORD (0 to 4294967295)";
      return false;
    }
    value = DwordPolicyValue(known, static_cast<uint32_t>(std::stoull(text)));
    return true;
  }
  // Text where a number is read is stored as text, as an administrator who typed it
  // into a REG_SZ would have it: the service ignores it as of the wrong type.
  value = TextPolicyValue(known, text);
  return true;
}

uint32_t PolicyRegistry::OpenKey(const wchar_t* path, RegistryView view, RegistryAccess access,
                                 std::unique_ptr<RegistryKey>& key) const {
  key.reset();
  if (values_.empty() || view != RegistryView::Bits64 || !SameName(path, GroupPolicy::kKeyPath)) {
    return RegistryResult::kNotFound;
  }
  if (access != RegistryAccess::Read) return RegistryResult::kAccessDenied;
  key = std::make_unique<PolicyKey>(values_);
  return RegistryResult::kSuccess;
}

uint32_t PolicyRegistry::CreateKey(const wchar_t*, RegistryView, std::unique_ptr<RegistryKey>& key) const {
  key.reset();
  return RegistryResult::kAccessDenied;
}

MachinePolicy ReadMachinePolicy(const std::vector<PolicyValue>& values, const ServiceSettings& settings) {
  const InstallLog::ScopedSilence silence;
  MachinePolicy machine;
  machine.policy = GroupPolicy::Read(PolicyRegistry(values));
  machine.settings = settings;
  ApplyGroupPolicy(machine.policy, machine.settings);
  return machine;
}

std::string IgnoredText(const GroupPolicy::Ignored& ignored) {
  return AsciiText(ignored.value) + ": " + IgnoredReason(ignored);
}

std::string IgnoredReason(const GroupPolicy::Ignored& ignored) {
  const GroupPolicy::Definition* value = Find(ignored.value);
  return AsciiText(GroupPolicy::ReasonText(ignored.reason)) +
         (value ? " (the service reads " + Reads(*value) + ")" : "");
}

std::string ModeName(AutoUpdateMode mode) { return AsciiText(ModeWord(mode)); }

}  // namespace Publish
