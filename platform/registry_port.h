#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

// The registry below HKEY_LOCAL_MACHINE, as the program uses it: keys opened for one
// read, write or delete and closed again. Results are Windows error codes, as the
// registry functions return them (RegistryResult).
enum class RegistryView {
  Bits32,  // the view of this 32-bit program (no view flag; below Wow6432Node on 64-bit Windows)
  Bits64,  // the 64-bit view (KEY_WOW64_64KEY)
};

enum class RegistryAccess { Read, SetValue };

// The results the program tells apart, numbered as the registry functions return them.
namespace RegistryResult {
inline constexpr uint32_t kSuccess = 0;
inline constexpr uint32_t kNotFound = 2;       // ERROR_FILE_NOT_FOUND: a missing key or value
inline constexpr uint32_t kAccessDenied = 5;   // ERROR_ACCESS_DENIED
inline constexpr uint32_t kMoreData = 234;     // ERROR_MORE_DATA: the buffer is too small
inline constexpr uint32_t kNotSupported = 50;  // ERROR_NOT_SUPPORTED: a key that cannot tell a value's type
}  // namespace RegistryResult

// Stored value types, numbered as the registry numbers them.
namespace RegistryType {
inline constexpr uint32_t kString = 1;  // REG_SZ
inline constexpr uint32_t kDword = 4;   // REG_DWORD
inline constexpr uint32_t kQword = 11;  // REG_QWORD
}  // namespace RegistryType

// One open key; destroying it closes the key.
class RegistryKey {
 public:
  virtual ~RegistryKey() = default;
  // Copies the stored bytes of name into buffer. size is the buffer's capacity on entry
  // and the stored length on return (also when the buffer is too small: kMoreData). Nothing
  // is added: no terminator, no conversion; the value's type is not examined.
  virtual uint32_t QueryValue(const wchar_t* name, void* buffer, uint32_t& size) = 0;
  // The same, also giving the value's stored type (RegistryType numbering) in one read, for
  // readers that refuse a value of the wrong type. type is set whenever the value exists
  // (also with kMoreData). A key that cannot tell the type answers kNotSupported.
  virtual uint32_t QueryTypedValue(const wchar_t* name, uint32_t& type, void* buffer, uint32_t& size) {
    static_cast<void>(name);
    static_cast<void>(buffer);
    static_cast<void>(size);
    type = 0;
    return RegistryResult::kNotSupported;
  }
  virtual uint32_t SetValue(const wchar_t* name, uint32_t type, const void* data, uint32_t size) = 0;
  virtual uint32_t DeleteValue(const wchar_t* name) = 0;
};

class RegistryPort {
 public:
  virtual ~RegistryPort() = default;
  // Opens HKEY_LOCAL_MACHINE\path; key is empty unless the result is 0.
  virtual uint32_t OpenKey(const wchar_t* path, RegistryView view, RegistryAccess access,
                           std::unique_ptr<RegistryKey>& key) const = 0;
  // Opens or creates HKEY_LOCAL_MACHINE\path (non-volatile) for setting values.
  virtual uint32_t CreateKey(const wchar_t* path, RegistryView view, std::unique_ptr<RegistryKey>& key) const = 0;
};

// The machine's registry (Windows build only).
const RegistryPort& SystemRegistry();

namespace Registry {

// Reads a value of any registry type as text into buffer (capacity UTF-16 units with
// the terminator). On success the text is terminated within the buffer, even when the
// stored data carries no terminator. False, buffer untouched, when the value is missing
// or unreadable or its text does not fit with a terminator.
[[nodiscard]] bool ReadString(RegistryKey& key, const wchar_t* name, wchar_t* buffer, size_t capacity);

// Reads up to capacity bytes of a value of any type into a zeroed buffer; size receives
// the stored length. False when the value is missing, unreadable or longer than capacity.
[[nodiscard]] bool ReadBytes(RegistryKey& key, const wchar_t* name, void* buffer, uint32_t capacity, uint32_t& size);

}  // namespace Registry
