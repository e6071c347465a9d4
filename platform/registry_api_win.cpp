#include "platform/registry_api.h"

#include "platform/scoped_handle.h"

namespace {

class WindowsRegistryKey : public RegistryKey {
 public:
  explicit WindowsRegistryKey(const RegistryApi& api) : api_(api) {}

  // The slot the opening call fills.
  HKEY* Receive() { return key_.Receive(); }
  // A failed opening call leaves nothing to close in its slot.
  void Forget() { key_.Release(); }

  uint32_t QueryValue(const wchar_t* name, void* buffer, uint32_t& size) override {
    // DWORD and uint32_t are distinct types on Windows, so the length goes through a local. It is
    // copied back on failure too: a 10-byte value read into 4 bytes gives 234 with size 10.
    DWORD length = size;
    const LSTATUS status = api_.QueryValue(key_.Get(), name, nullptr, nullptr, static_cast<BYTE*>(buffer), &length);
    size = length;
    return static_cast<uint32_t>(status);
  }

  uint32_t QueryTypedValue(const wchar_t* name, uint32_t& type, void* buffer, uint32_t& size) override {
    DWORD length = size;
    DWORD stored = 0;
    const LSTATUS status = api_.QueryValue(key_.Get(), name, nullptr, &stored, static_cast<BYTE*>(buffer), &length);
    size = length;
    type = stored;
    return static_cast<uint32_t>(status);
  }

  uint32_t SetValue(const wchar_t* name, uint32_t type, const void* data, uint32_t size) override {
    return static_cast<uint32_t>(api_.SetValue(key_.Get(), name, 0, type, static_cast<const BYTE*>(data), size));
  }

  uint32_t DeleteValue(const wchar_t* name) override {
    return static_cast<uint32_t>(api_.DeleteValue(key_.Get(), name));
  }

 private:
  ScopedRegKey key_;
  // Held by reference, so the api object must outlive each key opened through it.
  const RegistryApi& api_;
};

REGSAM ViewFlag(RegistryView view) { return view == RegistryView::Bits64 ? KEY_WOW64_64KEY : 0; }

}  // namespace

LSTATUS RegistryApi::OpenKey(HKEY root, const wchar_t* path, DWORD options, REGSAM rights, HKEY* key) const {
  return ::RegOpenKeyExW(root, path, options, rights, key);
}

LSTATUS RegistryApi::CreateKey(HKEY root, const wchar_t* path, DWORD reserved, wchar_t* keyClass, DWORD options,
                               REGSAM rights, const SECURITY_ATTRIBUTES* security, HKEY* key,
                               DWORD* disposition) const {
  // The Windows declaration takes a non-const pointer, hence the cast.
  return ::RegCreateKeyExW(root, path, reserved, keyClass, options, rights, const_cast<SECURITY_ATTRIBUTES*>(security),
                           key, disposition);
}

LSTATUS RegistryApi::QueryValue(HKEY key, const wchar_t* name, DWORD* reserved, DWORD* type, BYTE* data,
                                DWORD* size) const {
  return ::RegQueryValueExW(key, name, reserved, type, data, size);
}

LSTATUS RegistryApi::SetValue(HKEY key, const wchar_t* name, DWORD reserved, DWORD type, const BYTE* data,
                              DWORD size) const {
  return ::RegSetValueExW(key, name, reserved, type, data, size);
}

LSTATUS RegistryApi::DeleteValue(HKEY key, const wchar_t* name) const { return ::RegDeleteValueW(key, name); }

const RegistryApi& RealRegistryApi() {
  static const RegistryApi api;
  return api;
}

uint32_t WindowsRegistry::OpenKey(const wchar_t* path, RegistryView view, RegistryAccess access,
                                  std::unique_ptr<RegistryKey>& key) const {
  // Drops, and so closes, a key the caller still holds, so a failure cannot leave an old one in
  // place.
  key.reset();
  // KEY_SET_VALUE covers writing and deleting values but not reading them, so QueryValue on such a
  // key is refused with access denied.
  const REGSAM rights = (access == RegistryAccess::Read ? KEY_READ : KEY_SET_VALUE) | ViewFlag(view);
  // The owner exists before the key does, so that no opened key is ever without one.
  auto opened = std::make_unique<WindowsRegistryKey>(api_);
  const LSTATUS status = api_.OpenKey(HKEY_LOCAL_MACHINE, path, 0, rights, opened->Receive());
  if (status != ERROR_SUCCESS) {
    opened->Forget();
    return static_cast<uint32_t>(status);
  }
  key = std::move(opened);
  return ERROR_SUCCESS;
}

uint32_t WindowsRegistry::CreateKey(const wchar_t* path, RegistryView view, std::unique_ptr<RegistryKey>& key) const {
  key.reset();
  auto created = std::make_unique<WindowsRegistryKey>(api_);
  // Opens the key if it exists and otherwise creates it with its missing parents. The null
  // disposition means the caller cannot tell which happened.
  const LSTATUS status = api_.CreateKey(HKEY_LOCAL_MACHINE, path, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                        KEY_SET_VALUE | ViewFlag(view), nullptr, created->Receive(), nullptr);
  if (status != ERROR_SUCCESS) {
    created->Forget();
    return static_cast<uint32_t>(status);
  }
  key = std::move(created);
  return ERROR_SUCCESS;
}

const RegistryPort& SystemRegistry() {
  static const WindowsRegistry registry;
  return registry;
}
