#pragma once

// A registry that holds values in memory, for host tests of the code that reads and
// writes the registry. Keys and value names compare exactly (the real registry ignores
// case; the code under test always spells them one way). Any one call can be made to
// fail with a chosen error. A key carries the rights it was opened with, as on Windows:
// opened for reading (KEY_READ) it refuses to set or delete values, opened or created for
// setting values (KEY_SET_VALUE) it refuses to be read, both with ERROR_ACCESS_DENIED.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/registry_port.h"

class FakeRegistry : public RegistryPort {
 public:
  struct Value {
    uint32_t type;
    std::string bytes;
  };
  enum class Call { OpenKey, CreateKey, QueryValue, SetValue, DeleteValue };

  // Keys exist once created or given a value.
  void AddKey(const std::wstring& path, RegistryView view = RegistryView::Bits32) { keys_[{view, path}]; }
  void Set(const std::wstring& path, const std::wstring& name, uint32_t type, const std::string& bytes,
           RegistryView view = RegistryView::Bits32) {
    keys_[{view, path}][name] = Value{type, bytes};
  }
  // A REG_SZ with its terminator, as installers write it: in wchar_t units of this
  // build, as Windows stores its UTF-16 wchar_t text.
  void SetString(const std::wstring& path, const std::wstring& name, const std::wstring& text,
                 RegistryView view = RegistryView::Bits32) {
    const std::wstring terminated = text + L'\0';
    Set(path, name, RegistryType::kString,
        std::string(reinterpret_cast<const char*>(terminated.data()), terminated.size() * sizeof(wchar_t)), view);
  }
  void SetDword(const std::wstring& path, const std::wstring& name, uint32_t value,
                RegistryView view = RegistryView::Bits32) {
    Set(path, name, RegistryType::kDword, LittleEndian(value, 4), view);
  }
  void SetQword(const std::wstring& path, const std::wstring& name, uint64_t value,
                RegistryView view = RegistryView::Bits32) {
    Set(path, name, RegistryType::kQword, LittleEndian(value, 8), view);
  }

  bool HasKey(const std::wstring& path, RegistryView view = RegistryView::Bits32) const {
    return keys_.count({view, path}) != 0;
  }
  std::optional<Value> Get(const std::wstring& path, const std::wstring& name,
                           RegistryView view = RegistryView::Bits32) const {
    const auto key = keys_.find({view, path});
    if (key == keys_.end()) return std::nullopt;
    const auto value = key->second.find(name);
    if (value == key->second.end()) return std::nullopt;
    return value->second;
  }
  // A 4- or 8-byte value as a number; nothing when missing or of another size.
  std::optional<uint64_t> Number(const std::wstring& path, const std::wstring& name,
                                 RegistryView view = RegistryView::Bits32) const {
    const std::optional<Value> value = Get(path, name, view);
    if (!value || (value->bytes.size() != 4 && value->bytes.size() != 8)) return std::nullopt;
    uint64_t number = 0;
    for (size_t i = 0; i < value->bytes.size(); ++i)
      number |= static_cast<uint64_t>(static_cast<unsigned char>(value->bytes[i])) << (8 * i);
    return number;
  }

  // The nth call (0-based, counted from the start) of that kind fails with error; -1:
  // every one.
  void Fail(Call call, uint32_t error, int nth = -1) { failures_.push_back({call, error, nth}); }
  void ClearFailures() { failures_.clear(); }
  // How often each kind of call was made.
  int Calls(Call call) const { return counts_[static_cast<size_t>(call)]; }
  // Keys open right now: a test of "every key is closed" expects 0 after the operation.
  int OpenKeys() const { return *openKeys_; }

  uint32_t OpenKey(const wchar_t* path, RegistryView view, RegistryAccess access,
                   std::unique_ptr<RegistryKey>& key) const override {
    key.reset();
    if (const uint32_t error = Injected(Call::OpenKey)) return error;
    if (!HasKey(path, view)) return kNotFound;
    key = std::make_unique<Key>(const_cast<FakeRegistry&>(*this), KeyId{view, path}, access);
    return 0;
  }

  uint32_t CreateKey(const wchar_t* path, RegistryView view, std::unique_ptr<RegistryKey>& key) const override {
    key.reset();
    if (const uint32_t error = Injected(Call::CreateKey)) return error;
    auto& self = const_cast<FakeRegistry&>(*this);
    self.keys_[{view, path}];
    key = std::make_unique<Key>(self, KeyId{view, path}, RegistryAccess::SetValue);
    return 0;
  }

  // Calls refused because the key was not opened for them.
  int Denied() const { return *denied_; }

  static constexpr uint32_t kNotFound = RegistryResult::kNotFound;
  static constexpr uint32_t kAccessDenied = RegistryResult::kAccessDenied;
  static constexpr uint32_t kMoreData = RegistryResult::kMoreData;

 private:
  using KeyId = std::pair<RegistryView, std::wstring>;
  struct Failure {
    Call call;
    uint32_t error;
    int nth;
  };

  class Key : public RegistryKey {
   public:
    Key(FakeRegistry& registry, KeyId id, RegistryAccess access)
        : registry_(registry), id_(std::move(id)), access_(access) {
      ++*registry_.openKeys_;
    }
    ~Key() override { --*registry_.openKeys_; }

    uint32_t QueryValue(const wchar_t* name, void* buffer, uint32_t& size) override {
      if (const uint32_t error = registry_.Injected(Call::QueryValue)) return error;
      if (access_ != RegistryAccess::Read) return Deny();
      const std::optional<Value> value = registry_.Get(id_.second, name, id_.first);
      if (!value) return kNotFound;
      const uint32_t stored = static_cast<uint32_t>(value->bytes.size());
      const uint32_t capacity = size;
      size = stored;
      if (stored > capacity) return kMoreData;
      std::copy(value->bytes.begin(), value->bytes.end(), static_cast<char*>(buffer));
      return 0;
    }
    uint32_t QueryTypedValue(const wchar_t* name, uint32_t& type, void* buffer, uint32_t& size) override {
      const uint32_t result = QueryValue(name, buffer, size);
      if (result == 0 || result == kMoreData) type = registry_.Get(id_.second, name, id_.first)->type;
      return result;
    }
    uint32_t SetValue(const wchar_t* name, uint32_t type, const void* data, uint32_t size) override {
      if (const uint32_t error = registry_.Injected(Call::SetValue)) return error;
      if (access_ != RegistryAccess::SetValue) return Deny();
      registry_.keys_[id_][name] = Value{type, std::string(static_cast<const char*>(data), size)};
      return 0;
    }
    uint32_t DeleteValue(const wchar_t* name) override {
      if (const uint32_t error = registry_.Injected(Call::DeleteValue)) return error;
      if (access_ != RegistryAccess::SetValue) return Deny();
      return registry_.keys_[id_].erase(name) ? 0 : kNotFound;
    }

   private:
    uint32_t Deny() {
      ++*registry_.denied_;
      return kAccessDenied;
    }

    FakeRegistry& registry_;
    KeyId id_;
    RegistryAccess access_;
  };

  static std::string LittleEndian(uint64_t value, size_t size) {
    std::string bytes;
    for (size_t i = 0; i < size; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    return bytes;
  }

  uint32_t Injected(Call call) const {
    const int index = counts_[static_cast<size_t>(call)]++;
    for (const Failure& failure : failures_)
      if (failure.call == call && (failure.nth < 0 || failure.nth == index)) return failure.error;
    return 0;
  }

  std::map<KeyId, std::map<std::wstring, Value>> keys_;
  std::vector<Failure> failures_;
  mutable int counts_[5] = {};
  std::shared_ptr<int> openKeys_ = std::make_shared<int>(0);
  std::shared_ptr<int> denied_ = std::make_shared<int>(0);
};
