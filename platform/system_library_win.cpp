#include "platform/system_library.h"

#include <string>

#include "platform/platform_facts.h"

namespace SystemLibrary {

void LimitSearchToSystemFolder() {
  using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);
  const auto setDefaultDirectories = reinterpret_cast<SetDefaultDllDirectoriesFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetDefaultDllDirectories")));
  // A function that is present but refuses the flag also falls through to the weaker setting
  // below.
  if (setDefaultDirectories && setDefaultDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32)) return;
  SetDllDirectoryW(L"");
}

void KeepRpcRuntimeLoaded() {
  ScopedModule rpcrt4;
  if (Load(L"rpcrt4.dll", rpcrt4)) rpcrt4.Release();  // kept to the end
}

bool SystemFolder(wchar_t (&folder)[MAX_PATH]) {
  // On success the result excludes the terminator, so 259 is the longest that fits; a buffer that
  // is too small gives the needed size with the terminator, hence 260 or more means failure.
  const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
  if (length == 0) return false;
  if (length >= MAX_PATH) {
    folder[0] = L'\0';
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  return true;
}

bool Load(const wchar_t* libraryName, ScopedModule& moduleSlot) {
  // Emptied first, so a failure further down cannot leave the previous module in the slot.
  moduleSlot.Reset();
  wchar_t systemFolder[MAX_PATH] = {};
  if (!SystemFolder(systemFolder)) return false;
  // For example "C:\Windows\System32", a backslash and "crypt32.dll".
  std::wstring path = systemFolder;
  path += L'\\';
  path += libraryName;
  // With a full path and the altered search order, the libraries this one imports are
  // looked for in its own folder (the system folder) instead of beside the executable.
  moduleSlot.Reset(LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
  return moduleSlot.IsValid();
}

bool LoadEntryPoints(const wchar_t* libraryName, ScopedModule& moduleSlot, const char* const* names,
                     FARPROC* const* slots, size_t count) {
  if (!Load(libraryName, moduleSlot)) return false;
  for (size_t i = 0; i < count; ++i) {
    *slots[i] = GetProcAddress(moduleSlot.Get(), names[i]);
    if (!*slots[i]) return false;
  }
  return true;
}

}  // namespace SystemLibrary

namespace {

// Views a typed function pointer as a FARPROC so that fields of different signatures fit one
// array. The compiler no longer checks the signature, so the name at the same index must belong to
// the field.
template <typename Fn>
FARPROC* Slot(Fn& entry) {
  return reinterpret_cast<FARPROC*>(&entry);
}

}  // namespace

bool LoadCrypt32Table(Crypt32Table& t) {
  static const char* const names[] = {"CryptVerifyMessageSignature",
                                      "CryptGetMessageCertificates",
                                      "CertCreateCertificateContext",
                                      "CertFindCertificateInStore",
                                      "CertVerifySubjectCertificateContext",
                                      "CertFreeCertificateContext",
                                      "CryptMsgOpenToDecode",
                                      "CryptMsgUpdate",
                                      "CryptMsgGetParam",
                                      "CryptMsgClose",
                                      "CertCloseStore",
                                      "CertFindExtension",
                                      "CryptDecodeObject",
                                      "CryptVerifyDetachedMessageSignature",
                                      "CertGetSubjectCertificateFromStore",
                                      "CryptMsgControl",
                                      "CertVerifyTimeValidity",
                                      "CryptImportPublicKeyInfo"};
  FARPROC* const slots[] = {Slot(t.cryptVerifyMessageSignature),
                            Slot(t.cryptGetMessageCertificates),
                            Slot(t.certCreateCertificateContext),
                            Slot(t.certFindCertificateInStore),
                            Slot(t.certVerifySubjectCertificateContext),
                            Slot(t.certFreeCertificateContext),
                            Slot(t.cryptMsgOpenToDecode),
                            Slot(t.cryptMsgUpdate),
                            Slot(t.cryptMsgGetParam),
                            Slot(t.cryptMsgClose),
                            Slot(t.certCloseStore),
                            Slot(t.certFindExtension),
                            Slot(t.cryptDecodeObject),
                            Slot(t.cryptVerifyDetachedMessageSignature),
                            Slot(t.certGetSubjectCertificateFromStore),
                            Slot(t.cryptMsgControl),
                            Slot(t.certVerifyTimeValidity),
                            Slot(t.cryptImportPublicKeyInfo)};
  static_assert(sizeof names / sizeof names[0] == sizeof slots / sizeof slots[0]);
  if (!SystemLibrary::LoadEntryPoints(L"crypt32.dll", t.module, names, slots, sizeof slots / sizeof slots[0])) {
    return false;
  }
  *Slot(t.cryptImportPublicKeyInfoEx2) = GetProcAddress(t.module.Get(), "CryptImportPublicKeyInfoEx2");
  return true;
}

bool LoadAdvapi32Table(Advapi32Table& t) {
  static const char* const names[] = {"CryptAcquireContextW", "CryptCreateHash",   "CryptHashData",
                                      "CryptGetHashParam",    "CryptSetHashParam", "CryptVerifySignatureW",
                                      "CryptDestroyKey"};
  FARPROC* const slots[] = {Slot(t.cryptAcquireContextW), Slot(t.cryptCreateHash),   Slot(t.cryptHashData),
                            Slot(t.cryptGetHashParam),    Slot(t.cryptSetHashParam), Slot(t.cryptVerifySignatureW),
                            Slot(t.cryptDestroyKey)};
  static_assert(sizeof names / sizeof names[0] == sizeof slots / sizeof slots[0]);
  return SystemLibrary::LoadEntryPoints(L"advapi32.dll", t.module, names, slots, sizeof slots / sizeof slots[0]);
}

bool LoadKernel32Table(Kernel32Table& t) {
  static const char* const names[] = {"Wow64DisableWow64FsRedirection", "Wow64RevertWow64FsRedirection"};
  FARPROC* const slots[] = {Slot(t.wow64DisableWow64FsRedirection), Slot(t.wow64RevertWow64FsRedirection)};
  // kernel32 is already in the process, so this only adds a reference, which releasing the table
  // gives back.
  return SystemLibrary::LoadEntryPoints(L"kernel32.dll", t.module, names, slots, 2);
}

bool LoadBcryptTable(BcryptTable& t) {
  static const char* const names[] = {"BCryptVerifySignature", "BCryptDestroyKey"};
  FARPROC* const slots[] = {Slot(t.bcryptVerifySignature), Slot(t.bcryptDestroyKey)};
  return SystemLibrary::LoadEntryPoints(L"bcrypt.dll", t.module, names, slots, 2);
}

CryptoContext::CryptoContext(const TrustedAuthority* trusted, size_t count)
    : authorities(trusted, trusted + (trusted ? count : 0)) {}

CryptoContext::~CryptoContext() {
  ReleaseTable(crypt32);
  ReleaseTable(advapi32);
  ReleaseTable(kernel32);
  ReleaseTable(bcrypt);
}

int32_t DetermineOsClass() {
  OSVERSIONINFOA version = {};
  // GetVersionExA reads the size to tell which structure it was given and fails without it.
  version.dwOSVersionInfoSize = sizeof version;
  if (!GetVersionExA(&version)) return OsGeneration::kBeforeVista;
  return OsClassForVersion(version.dwPlatformId, version.dwMajorVersion, version.dwMinorVersion);
}

int32_t QueryIsWow64In(HMODULE kernel32) {
  if (!kernel32) return 0;
  using IsWow64ProcessFn = BOOL(WINAPI*)(HANDLE, PBOOL);
  auto isWow64Process =
      reinterpret_cast<IsWow64ProcessFn>(reinterpret_cast<void*>(GetProcAddress(kernel32, "IsWow64Process")));
  if (!isWow64Process) return 0;
  BOOL result = 0;
  isWow64Process(GetCurrentProcess(), &result);
  return result;
}

// GetModuleHandleW adds no reference, so there is nothing to free.
int32_t QueryIsWow64() { return QueryIsWow64In(GetModuleHandleW(L"kernel32")); }
