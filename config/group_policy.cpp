#include "config/group_policy.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <memory>

#include "log/install_log.h"

std::optional<VersionPrefix> VersionPrefix::Parse(const std::wstring& text) {
  VersionPrefix prefix;
  size_t begin = 0;
  while (true) {
    if (prefix.count_ == kMaxComponents) return std::nullopt;
    const size_t dot = text.find(L'.', begin);
    const size_t end = dot == std::wstring::npos ? text.size() : dot;
    const size_t length = end - begin;
    if (length == 0 || length > 10) return std::nullopt;
    if (length > 1 && text[begin] == L'0') return std::nullopt;
    uint64_t value = 0;
    for (size_t i = begin; i < end; ++i) {
      if (text[i] < L'0' || text[i] > L'9') return std::nullopt;
      value = value * 10 + static_cast<uint64_t>(text[i] - L'0');
    }
    if (value > UINT32_MAX) return std::nullopt;
    prefix.components_[prefix.count_++] = static_cast<uint32_t>(value);
    if (dot == std::wstring::npos) return prefix;
    begin = dot + 1;
  }
}

std::wstring VersionPrefix::Text() const {
  std::wstring text;
  for (size_t i = 0; i < count_; ++i) {
    if (i) text += L'.';
    text += std::to_wstring(components_[i]);
  }
  return text;
}

bool VersionPrefix::Matches(uint32_t major, uint32_t minor, uint32_t buildMajor, uint32_t buildMinor) const {
  const uint32_t version[kMaxComponents] = {major, minor, buildMajor, buildMinor};
  if (count_ == 0) return false;
  for (size_t i = 0; i < count_; ++i)
    if (components_[i] != version[i]) return false;
  return true;
}

namespace GroupPolicy {
namespace {

// The longest valid prefix is 43 units; a longer text is malformed whatever it holds.
constexpr size_t kPrefixCapacity = 64;

void Ignore(Policy& policy, const wchar_t* name, Reason reason) {
  policy.ignored.push_back({name, reason});
  InstallLog::CodeAndText(LogLevel::Warning, GroupPolicyLog::kValueIgnored,
                          std::wstring(name) + L": " + ReasonText(reason));
}

// A REG_DWORD of exactly 4 bytes in [low, high]; nothing when missing or ignored.
std::optional<uint32_t> ReadDword(RegistryKey& key, const wchar_t* name, uint32_t low, uint32_t high, Policy& policy) {
  unsigned char bytes[8] = {};
  uint32_t size = sizeof bytes;
  uint32_t type = 0;
  const uint32_t result = key.QueryTypedValue(name, type, bytes, size);
  if (result == RegistryResult::kNotFound) return std::nullopt;
  if (result == RegistryResult::kMoreData || (result == 0 && (type != RegistryType::kDword || size != 4))) {
    Ignore(policy, name, Reason::WrongType);
    return std::nullopt;
  }
  if (result != 0) {
    Ignore(policy, name, Reason::Unreadable);
    return std::nullopt;
  }
  const uint32_t number = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                          static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
  if (number < low || number > high) {
    Ignore(policy, name, Reason::OutOfRange);
    return std::nullopt;
  }
  return number;
}

std::optional<VersionPrefix> ReadPrefix(RegistryKey& key, const wchar_t* name, Policy& policy) {
  wchar_t units[kPrefixCapacity] = {};
  uint32_t size = sizeof units;
  uint32_t type = 0;
  const uint32_t result = key.QueryTypedValue(name, type, units, size);
  if (result == RegistryResult::kNotFound) return std::nullopt;
  if ((result == 0 || result == RegistryResult::kMoreData) && type != RegistryType::kString) {
    Ignore(policy, name, Reason::WrongType);
    return std::nullopt;
  }
  if (result == RegistryResult::kMoreData) {
    Ignore(policy, name, Reason::MalformedPrefix);
    return std::nullopt;
  }
  if (result != 0) {
    Ignore(policy, name, Reason::Unreadable);
    return std::nullopt;
  }
  std::wstring text(units, size / sizeof(wchar_t));
  if (!text.empty() && text.back() == L'\0') text.pop_back();  // the stored terminator
  if (text.empty() || size % sizeof(wchar_t) != 0) {
    Ignore(policy, name, text.empty() && size % sizeof(wchar_t) == 0 ? Reason::Empty : Reason::MalformedPrefix);
    return std::nullopt;
  }
  std::optional<VersionPrefix> prefix = VersionPrefix::Parse(text);  // an inner terminator is malformed
  if (!prefix) Ignore(policy, name, Reason::MalformedPrefix);
  return prefix;
}

bool Named(const Definition& value, const wchar_t* name) { return std::wcscmp(value.name, name) == 0; }

// The field of policy a value's name belongs to takes what was read.
void Take(Policy& policy, const Definition& value, uint32_t number) {
  if (Named(value, Value::kAutoUpdateMode)) policy.autoUpdateMode = static_cast<AutoUpdateMode>(number);
  if (Named(value, Value::kCheckFrequencyDays)) policy.checkFrequencyDays = number;
  for (size_t variant = 0; variant < kVariantCount; ++variant)
    if (Named(value, Value::kRollback[variant])) policy.rollback[variant] = number == 1;
}

void Take(Policy& policy, const Definition& value, const VersionPrefix& prefix) {
  for (size_t variant = 0; variant < kVariantCount; ++variant)
    if (Named(value, Value::kTargetPrefix[variant])) policy.targetPrefix[variant] = prefix;
}

}  // namespace

const wchar_t* ReasonText(Reason reason) {
  switch (reason) {
    case Reason::WrongType:
      return L"wrong type";
    case Reason::OutOfRange:
      return L"out of range";
    case Reason::Empty:
      return L"empty";
    case Reason::MalformedPrefix:
      return L"malformed prefix";
    case Reason::Unreadable:
      return L"unreadable";
  }
  return L"unreadable";
}

bool Policy::Empty() const {
  const auto set = [](const auto& field) { return field.has_value(); };
  return !autoUpdateMode && !checkFrequencyDays && std::none_of(targetPrefix.begin(), targetPrefix.end(), set) &&
         std::none_of(rollback.begin(), rollback.end(), set);
}

Policy Read(const RegistryPort& registry) {
  Policy policy;
  std::unique_ptr<RegistryKey> key;
  if (registry.OpenKey(kKeyPath, RegistryView::Bits64, RegistryAccess::Read, key) != 0 || !key) return policy;
  policy.keyPresent = true;
  for (const Definition& value : kValues) {
    if (value.kind == Kind::Prefix) {
      if (const std::optional<VersionPrefix> prefix = ReadPrefix(*key, value.name, policy))
        Take(policy, value, *prefix);
      continue;
    }
    if (const std::optional<uint32_t> number = ReadDword(*key, value.name, value.minimum, value.maximum, policy))
      Take(policy, value, *number);
  }
  return policy;
}

}  // namespace GroupPolicy
