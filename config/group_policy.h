#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/auto_update_mode.h"
#include "platform/registry_port.h"

// A target version prefix: 1 to 4 dot-separated decimal components ("11", "11.2",
// "11.2.202", "11.2.202.233"). It matches a version whole component by component: "11.2"
// matches 11.2.202.233 but not 11.20.1.1, "11" matches every 11.x.
class VersionPrefix {
 public:
  static constexpr size_t kMaxComponents = 4;

  // Each component is 1 to 10 ASCII digits with no leading zero (a lone "0" is one) and a
  // value that fits 32 bits; nothing else (no blank, sign, empty component or trailing
  // dot). So an accepted prefix prints back exactly as written. Nothing when malformed.
  static std::optional<VersionPrefix> Parse(const std::wstring& text);

  size_t Count() const { return count_; }
  uint32_t Component(size_t index) const { return components_[index]; }

  // The components in decimal joined by ".".
  std::wstring Text() const;

  // True when the version's first Count() numbers equal the components.
  [[nodiscard]] bool Matches(uint32_t major, uint32_t minor, uint32_t buildMajor, uint32_t buildMinor) const;

  bool operator==(const VersionPrefix& other) const {
    return count_ == other.count_ && components_ == other.components_;
  }

 private:
  std::array<uint32_t, kMaxComponents> components_{};
  size_t count_ = 0;
};

// The number of variants, each with a target prefix and a rollback switch by policy. Every
// per-variant array below is indexed in update order: ActiveX, Plugin, Pepper, so the slot
// of a type is PlayerIndex(type) (server/version_pin.h holds the count to kPlayerTypeCount).
inline constexpr size_t kVariantCount = 3;

namespace GroupPolicyLog {
constexpr int kValueIgnored = 1480;  // warning: the value's name and why it is ignored
}  // namespace GroupPolicyLog

// The administrator's policy values below HKLM\SOFTWARE\Policies\Velmo\PluvoPlayerUpdate,
// read through the 64-bit view. Read only: nothing here changes what the service decides.
namespace GroupPolicy {

inline constexpr const wchar_t* kKeyPath = L"SOFTWARE\\Policies\\Velmo\\PluvoPlayerUpdate";

namespace Value {
inline constexpr const wchar_t* kAutoUpdateMode = L"AutoUpdateMode";          // REG_DWORD 0 to 2
inline constexpr const wchar_t* kCheckFrequencyDays = L"CheckFrequencyDays";  // REG_DWORD 1 to 3
// REG_SZ prefix, by variant.
inline constexpr const wchar_t* kTargetPrefix[kVariantCount] = {
    L"TargetVersionPrefix_ActiveX", L"TargetVersionPrefix_Plugin", L"TargetVersionPrefix_Pepper"};
// REG_DWORD 0 or 1, by variant.
inline constexpr const wchar_t* kRollback[kVariantCount] = {L"RollbackToTarget_ActiveX", L"RollbackToTarget_Plugin",
                                                            L"RollbackToTarget_Pepper"};
}  // namespace Value

inline constexpr uint32_t kMinCheckFrequencyDays = 1;
inline constexpr uint32_t kMaxCheckFrequencyDays = 3;

// How a value is stored and what of it is taken.
enum class Kind {
  Number,  // REG_DWORD of 4 bytes in [minimum, maximum]
  Switch,  // REG_DWORD of 4 bytes, 0 (off) or 1 (on)
  Prefix,  // REG_SZ holding a VersionPrefix
};

struct Definition {
  const wchar_t* name;  // one of Value
  Kind kind;
  uint32_t minimum;  // Number and Switch: the smallest number taken; Prefix: 0
  uint32_t maximum;  // Number and Switch: the largest number taken; Prefix: 0
};

// Every value the service reads, in the order Read reads them: the mode, the check
// frequency, each variant's prefix, then each variant's switch. The one list of names,
// types and ranges. The administrative templates (resources/policy) offer a policy for
// each row with the same type and range; a host test holds them to this table.
inline constexpr std::array<Definition, 2 + 2 * kVariantCount> kValues = [] {
  std::array<Definition, 2 + 2 * kVariantCount> values{};
  size_t next = 0;
  values[next++] = {Value::kAutoUpdateMode, Kind::Number, static_cast<uint32_t>(AutoUpdateMode::Silent),
                    static_cast<uint32_t>(AutoUpdateMode::Disable)};
  values[next++] = {Value::kCheckFrequencyDays, Kind::Number, kMinCheckFrequencyDays, kMaxCheckFrequencyDays};
  for (size_t variant = 0; variant < kVariantCount; ++variant)
    values[next++] = {Value::kTargetPrefix[variant], Kind::Prefix, 0, 0};
  for (size_t variant = 0; variant < kVariantCount; ++variant)
    values[next++] = {Value::kRollback[variant], Kind::Switch, 0, 1};
  return values;
}();

enum class Reason {
  WrongType,        // not the type the value is read as (REG_DWORD of 4 bytes, REG_SZ)
  OutOfRange,       // a number outside the value's range
  Empty,            // an empty prefix
  MalformedPrefix,  // a prefix that is not 1 to 4 decimal components
  Unreadable,       // the registry refused the read
};

// "wrong type", "out of range", "empty", "malformed prefix", "unreadable".
const wchar_t* ReasonText(Reason reason);

struct Ignored {
  std::wstring value;  // the value's name
  Reason reason;
};

// What the policy key holds. A field is set only from a value of the right type and in
// range; any other value leaves it unset and is listed in ignored.
struct Policy {
  bool keyPresent = false;
  std::optional<AutoUpdateMode> autoUpdateMode;
  std::optional<uint32_t> checkFrequencyDays;
  std::array<std::optional<VersionPrefix>, kVariantCount> targetPrefix;  // by variant (Value::kTargetPrefix)
  std::array<std::optional<bool>, kVariantCount> rollback;               // by variant (Value::kRollback)
  std::vector<Ignored> ignored;                                          // in the order the values are read

  // True when no value was taken (no key, an empty key, or only ignored values).
  [[nodiscard]] bool Empty() const;
};

// Reads the key once, each value of kValues in turn by its kind and range. Each ignored
// value is logged once as warning
// GroupPolicyLog::kValueIgnored with "NAME: REASON". No key: an empty policy, nothing
// logged.
Policy Read(const RegistryPort& registry);

}  // namespace GroupPolicy
