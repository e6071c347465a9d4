#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/scoped_handle.h"
#include "platform/win.h"
#include <wincrypt.h>
#include <bcrypt.h>

// Entry points resolved at run time from libraries loaded by full path from the
// system folder. Each table starts with its module (empty when not loaded); the
// entry points stay empty until resolved. A table is for a set of entry points an
// operation needs together and releases when it ends; a library kept for the rest of the
// process, loaded by the call that needs it, is platform/system_calls.h's.
struct Crypt32Table {
  ScopedModule module;
  decltype(&CryptVerifyMessageSignature) cryptVerifyMessageSignature = nullptr;
  decltype(&CryptGetMessageCertificates) cryptGetMessageCertificates = nullptr;
  decltype(&CertCreateCertificateContext) certCreateCertificateContext = nullptr;
  decltype(&CertFindCertificateInStore) certFindCertificateInStore = nullptr;
  decltype(&CertVerifySubjectCertificateContext) certVerifySubjectCertificateContext = nullptr;
  decltype(&CertFreeCertificateContext) certFreeCertificateContext = nullptr;
  decltype(&CryptMsgOpenToDecode) cryptMsgOpenToDecode = nullptr;
  decltype(&CryptMsgUpdate) cryptMsgUpdate = nullptr;
  decltype(&CryptMsgGetParam) cryptMsgGetParam = nullptr;
  decltype(&CryptMsgClose) cryptMsgClose = nullptr;
  decltype(&CertCloseStore) certCloseStore = nullptr;
  decltype(&CertFindExtension) certFindExtension = nullptr;
  decltype(&CryptDecodeObject) cryptDecodeObject = nullptr;
  decltype(&CryptVerifyDetachedMessageSignature) cryptVerifyDetachedMessageSignature = nullptr;
  decltype(&CertGetSubjectCertificateFromStore) certGetSubjectCertificateFromStore = nullptr;
  decltype(&CryptMsgControl) cryptMsgControl = nullptr;
  decltype(&CertVerifyTimeValidity) certVerifyTimeValidity = nullptr;
  decltype(&CryptImportPublicKeyInfo) cryptImportPublicKeyInfo = nullptr;
  // Windows 6.0 and later only: looked up with the others, but its absence leaves the
  // table complete (a signer's ECDSA key then cannot be read).
  decltype(&CryptImportPublicKeyInfoEx2) cryptImportPublicKeyInfoEx2 = nullptr;
};

struct Advapi32Table {
  ScopedModule module;
  decltype(&CryptAcquireContextW) cryptAcquireContextW = nullptr;
  decltype(&CryptCreateHash) cryptCreateHash = nullptr;
  decltype(&CryptHashData) cryptHashData = nullptr;
  decltype(&CryptGetHashParam) cryptGetHashParam = nullptr;
  decltype(&CryptSetHashParam) cryptSetHashParam = nullptr;
  decltype(&CryptVerifySignatureW) cryptVerifySignatureW = nullptr;
  decltype(&CryptDestroyKey) cryptDestroyKey = nullptr;
};

// bcrypt (Windows 6.0 and later), for the ECDSA signatures crypt32 hands out keys for.
struct BcryptTable {
  ScopedModule module;
  decltype(&BCryptVerifySignature) bcryptVerifySignature = nullptr;
  decltype(&BCryptDestroyKey) bcryptDestroyKey = nullptr;
};

using Wow64DisableFn = BOOL(WINAPI*)(PVOID*);
using Wow64RevertFn = BOOL(WINAPI*)(PVOID);
struct Kernel32Table {
  ScopedModule module;
  Wow64DisableFn wow64DisableWow64FsRedirection = nullptr;
  Wow64RevertFn wow64RevertWow64FsRedirection = nullptr;
};

namespace SystemLibrary {

// The Windows system folder (GetSystemDirectoryW, the folder the shell calls
// CSIDL_SYSTEM), without a trailing backslash. False, with the Windows error as the last
// error (ERROR_FILENAME_EXCED_RANGE when it does not fit), and an empty folder otherwise.
[[nodiscard]] bool SystemFolder(wchar_t (&folder)[MAX_PATH]);

// For the rest of the process, libraries loaded by bare name (by the system's own
// libraries too, such as the TLS and certificate code WinHTTP brings in) are looked for
// in the system folder only, never beside the executable or in the current directory
// (SetDefaultDllDirectories with LOAD_LIBRARY_SEARCH_SYSTEM32, where kernel32 has it).
// Where it does not, the current directory at least leaves the search order
// (SetDllDirectoryW with an empty text). Called first thing by the program.
void LimitSearchToSystemFolder();

// The service manager's client code loads rpcrt4 by name on the first call that needs it.
// Wine's loader then looks beside the executable first, whatever the process asked for
// (Windows maps rpcrt4 as a KnownDLL from the system folder): loaded from the system
// folder by full path and kept for the rest of the process, it is found loaded instead.
// Called right after LimitSearchToSystemFolder by both programs.
void KeepRpcRuntimeLoaded();

// Loads the bare library name from the system folder by full path into moduleSlot,
// unloading a module the slot already holds first; the libraries it imports are looked
// for in the system folder too. Never falls back to the normal search order: when the
// system folder is unknown nothing is loaded.
[[nodiscard]] bool Load(const wchar_t* libraryName, ScopedModule& moduleSlot);

// Loads the library and resolves names[i] into *slots[i] in order. Stops at the first
// missing entry point and returns false, leaving the module loaded and the earlier
// slots filled; releasing them is the caller's task.
[[nodiscard]] bool LoadEntryPoints(const wchar_t* libraryName, ScopedModule& moduleSlot, const char* const* names,
                                   FARPROC* const* slots, size_t count);

}  // namespace SystemLibrary

// Each loader needs a table with all slots empty.
[[nodiscard]] bool LoadCrypt32Table(Crypt32Table& table);
[[nodiscard]] bool LoadAdvapi32Table(Advapi32Table& table);
[[nodiscard]] bool LoadKernel32Table(Kernel32Table& table);
[[nodiscard]] bool LoadBcryptTable(BcryptTable& table);

// Unloads the table's module (if any) and frees the table.
template <typename Table>
void ReleaseTable(std::unique_ptr<Table>& table) {
  table.reset();
}

// One built-in certificate authority: its DER certificate in the program's read-only data.
struct TrustedAuthority {
  const unsigned char* data;
  unsigned long length;
};

// Carries the tables between the modules that use them, and names the certificate
// authorities packages and manifests must be signed under (the caller's data, not owned;
// none for a context that only hashes), in the order they are tried. Destroying it
// releases the tables it holds.
struct CryptoContext {
  CryptoContext(const TrustedAuthority* authorities, size_t count);
  ~CryptoContext();
  CryptoContext(const CryptoContext&) = delete;
  CryptoContext& operator=(const CryptoContext&) = delete;

  std::unique_ptr<Crypt32Table> crypt32;
  std::unique_ptr<Advapi32Table> advapi32;
  std::unique_ptr<Kernel32Table> kernel32;
  std::unique_ptr<BcryptTable> bcrypt;
  std::vector<TrustedAuthority> authorities;
};

// GetVersionExA with a plain OSVERSIONINFOA, classified by OsClassForVersion.
int32_t DetermineOsClass();

// What IsWow64Process reports for this process, or 0 where kernel32 lacks it.
int32_t QueryIsWow64();
// The same, looking the function up in the given module (tests pass one without it).
int32_t QueryIsWow64In(HMODULE kernel32);
