#include "platform/system_calls.h"

#include <shlobj.h>

#include "platform/scoped_handle.h"
#include "platform/system_library.h"

namespace {

enum class Library { WinHttp, Shell32, User32, Ole32, OleAut32 };

const wchar_t* FileName(Library library) {
  switch (library) {
    case Library::WinHttp:
      return L"winhttp.dll";
    case Library::Shell32:
      return L"shell32.dll";
    case Library::User32:
      return L"user32.dll";
    case Library::Ole32:
      return L"ole32.dll";
    case Library::OleAut32:
      return L"oleaut32.dll";
  }
  return L"";
}

// One library of the process: loaded on first use, never unloaded (the entry points
// handed out stay valid to the end), with the error of a load that failed.
struct ProcessLibrary {
  HMODULE module = nullptr;
  DWORD error = ERROR_SUCCESS;
};

// Libraries a system library loads by name on its own, later (WinHTTP's TLS and
// certificate code takes secur32 and crypt32 when it first needs them). They are loaded
// by full path before it and stay, so that the lookup by name finds them loaded instead
// of searching: where the search cannot be limited to the system folder (Windows before
// the default-directories update, and Wine, whose delayed imports search beside the
// executable whatever the process asked for), it would look beside the executable first.
void LoadCompanions(Library library) {
  if (library != Library::WinHttp) return;
  for (const wchar_t* name : {L"secur32.dll", L"crypt32.dll"}) {
    ScopedModule companion;
    if (SystemLibrary::Load(name, companion)) companion.Release();  // kept to the end
  }
}

ProcessLibrary LoadProcessLibrary(Library library) {
  LoadCompanions(library);
  ProcessLibrary loaded;
  ScopedModule module;
  if (SystemLibrary::Load(FileName(library), module)) {
    loaded.module = module.Release();
  } else {
    loaded.error = GetLastError();
    if (loaded.error == ERROR_SUCCESS) loaded.error = ERROR_MOD_NOT_FOUND;
  }
  return loaded;
}

template <Library L>
const ProcessLibrary& TheLibrary() {
  static const ProcessLibrary library = LoadProcessLibrary(L);  // thread-safe once
  return library;
}

const ProcessLibrary& Get(Library library) {
  switch (library) {
    case Library::WinHttp:
      return TheLibrary<Library::WinHttp>();
    case Library::Shell32:
      return TheLibrary<Library::Shell32>();
    case Library::User32:
      return TheLibrary<Library::User32>();
    case Library::Ole32:
      return TheLibrary<Library::Ole32>();
    case Library::OleAut32:
      return TheLibrary<Library::OleAut32>();
  }
  static const ProcessLibrary none;
  return none;
}

FARPROC EntryPoint(Library library, const char* name) {
  const ProcessLibrary& loaded = Get(library);
  return loaded.module ? GetProcAddress(loaded.module, name) : nullptr;
}

// Sets the error of an entry point that cannot be had and returns the error.
DWORD Unavailable(Library library) {
  const ProcessLibrary& loaded = Get(library);
  const DWORD error = loaded.module ? static_cast<DWORD>(ERROR_PROC_NOT_FOUND) : loaded.error;
  SetLastError(error);
  return error;
}

template <typename Fn>
Fn Resolve(Library library, const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(EntryPoint(library, name)));
}

}  // namespace

// Each entry point is looked up once; the forwarder then only calls through it.
#define PLUVO_ENTRY(library, name) static const auto entry = Resolve<decltype(&::name)>(Library::library, #name)

namespace Loaded {

HINTERNET WINAPI WinHttpOpen(LPCWSTR agent, DWORD accessType, LPCWSTR proxy, LPCWSTR proxyBypass, DWORD flags) {
  PLUVO_ENTRY(WinHttp, WinHttpOpen);
  if (!entry) return Unavailable(Library::WinHttp), nullptr;
  return entry(agent, accessType, proxy, proxyBypass, flags);
}

HINTERNET WINAPI WinHttpConnect(HINTERNET session, LPCWSTR server, INTERNET_PORT port, DWORD reserved) {
  PLUVO_ENTRY(WinHttp, WinHttpConnect);
  if (!entry) return Unavailable(Library::WinHttp), nullptr;
  return entry(session, server, port, reserved);
}

HINTERNET WINAPI WinHttpOpenRequest(HINTERNET connection, LPCWSTR verb, LPCWSTR object, LPCWSTR version,
                                    LPCWSTR referrer, LPCWSTR* acceptTypes, DWORD flags) {
  PLUVO_ENTRY(WinHttp, WinHttpOpenRequest);
  if (!entry) return Unavailable(Library::WinHttp), nullptr;
  return entry(connection, verb, object, version, referrer, acceptTypes, flags);
}

BOOL WINAPI WinHttpSendRequest(HINTERNET request, LPCWSTR headers, DWORD headersLength, LPVOID optional,
                               DWORD optionalLength, DWORD totalLength, DWORD_PTR context) {
  PLUVO_ENTRY(WinHttp, WinHttpSendRequest);
  if (!entry) return Unavailable(Library::WinHttp), FALSE;
  return entry(request, headers, headersLength, optional, optionalLength, totalLength, context);
}

BOOL WINAPI WinHttpReceiveResponse(HINTERNET request, LPVOID reserved) {
  PLUVO_ENTRY(WinHttp, WinHttpReceiveResponse);
  if (!entry) return Unavailable(Library::WinHttp), FALSE;
  return entry(request, reserved);
}

BOOL WINAPI WinHttpQueryDataAvailable(HINTERNET request, LPDWORD available) {
  PLUVO_ENTRY(WinHttp, WinHttpQueryDataAvailable);
  if (!entry) return Unavailable(Library::WinHttp), FALSE;
  return entry(request, available);
}

BOOL WINAPI WinHttpReadData(HINTERNET request, LPVOID buffer, DWORD toRead, LPDWORD read) {
  PLUVO_ENTRY(WinHttp, WinHttpReadData);
  if (!entry) return Unavailable(Library::WinHttp), FALSE;
  return entry(request, buffer, toRead, read);
}

BOOL WINAPI WinHttpSetTimeouts(HINTERNET handle, int resolve, int connect, int send, int receive) {
  PLUVO_ENTRY(WinHttp, WinHttpSetTimeouts);
  if (!entry) return Unavailable(Library::WinHttp), FALSE;
  return entry(handle, resolve, connect, send, receive);
}

BOOL WINAPI WinHttpSetOption(HINTERNET handle, DWORD option, LPVOID buffer, DWORD length) {
  PLUVO_ENTRY(WinHttp, WinHttpSetOption);
  if (!entry) return Unavailable(Library::WinHttp), FALSE;
  return entry(handle, option, buffer, length);
}

BOOL WINAPI WinHttpQueryHeaders(HINTERNET request, DWORD infoLevel, LPCWSTR name, LPVOID buffer, LPDWORD length,
                                LPDWORD index) {
  PLUVO_ENTRY(WinHttp, WinHttpQueryHeaders);
  if (!entry) return Unavailable(Library::WinHttp), FALSE;
  return entry(request, infoLevel, name, buffer, length, index);
}

BOOL WINAPI WinHttpCloseHandle(HINTERNET handle) {
  PLUVO_ENTRY(WinHttp, WinHttpCloseHandle);
  if (!entry) return Unavailable(Library::WinHttp), FALSE;
  return entry(handle);
}

WINHTTP_STATUS_CALLBACK WINAPI WinHttpSetStatusCallback(HINTERNET handle, WINHTTP_STATUS_CALLBACK callback,
                                                        DWORD notifications, DWORD_PTR reserved) {
  PLUVO_ENTRY(WinHttp, WinHttpSetStatusCallback);
  if (!entry) return Unavailable(Library::WinHttp), WINHTTP_INVALID_STATUS_CALLBACK;
  return entry(handle, callback, notifications, reserved);
}

HRESULT WINAPI SHGetFolderPathW(HWND owner, int folder, HANDLE token, DWORD flags, LPWSTR path) {
  PLUVO_ENTRY(Shell32, SHGetFolderPathW);
  if (!entry) return HRESULT_FROM_WIN32(Unavailable(Library::Shell32));
  return entry(owner, folder, token, flags, path);
}

int WINAPI SHFileOperationW(LPSHFILEOPSTRUCTW operation) {
  PLUVO_ENTRY(Shell32, SHFileOperationW);
  // The shell's result is a Windows error code; the load's error is one too.
  if (!entry) return static_cast<int>(Unavailable(Library::Shell32));
  return entry(operation);
}

int WINAPI LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int bufferMax) {
  PLUVO_ENTRY(User32, LoadStringW);
  if (!entry) return Unavailable(Library::User32), 0;
  return entry(instance, id, buffer, bufferMax);
}

HRESULT WINAPI CoInitialize(LPVOID reserved) {
  PLUVO_ENTRY(Ole32, CoInitialize);
  if (!entry) return HRESULT_FROM_WIN32(Unavailable(Library::Ole32));
  return entry(reserved);
}

HRESULT WINAPI CoInitializeEx(LPVOID reserved, DWORD model) {
  PLUVO_ENTRY(Ole32, CoInitializeEx);
  if (!entry) return HRESULT_FROM_WIN32(Unavailable(Library::Ole32));
  return entry(reserved, model);
}

HRESULT WINAPI CoInitializeSecurity(PSECURITY_DESCRIPTOR descriptor, LONG authServices,
                                    SOLE_AUTHENTICATION_SERVICE* services, void* reserved1, DWORD authnLevel,
                                    DWORD impLevel, void* authList, DWORD capabilities, void* reserved3) {
  PLUVO_ENTRY(Ole32, CoInitializeSecurity);
  if (!entry) return HRESULT_FROM_WIN32(Unavailable(Library::Ole32));
  return entry(descriptor, authServices, services, reserved1, authnLevel, impLevel, authList, capabilities, reserved3);
}

HRESULT WINAPI CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID iid, LPVOID* object) {
  PLUVO_ENTRY(Ole32, CoCreateInstance);
  if (!entry) {
    if (object) *object = nullptr;
    return HRESULT_FROM_WIN32(Unavailable(Library::Ole32));
  }
  return entry(clsid, outer, context, iid, object);
}

void WINAPI CoUninitialize() {
  PLUVO_ENTRY(Ole32, CoUninitialize);
  // Only reached after an initialisation succeeded, which needed the library.
  if (entry) entry();
}

HRESULT WINAPI CoCreateGuid(GUID* guid) {
  PLUVO_ENTRY(Ole32, CoCreateGuid);
  if (!entry) return HRESULT_FROM_WIN32(Unavailable(Library::Ole32));
  return entry(guid);
}

int WINAPI StringFromGUID2(REFGUID guid, LPOLESTR text, int capacity) {
  PLUVO_ENTRY(Ole32, StringFromGUID2);
  if (!entry) return Unavailable(Library::Ole32), 0;
  return entry(guid, text, capacity);
}

BSTR WINAPI SysAllocStringLen(const OLECHAR* text, UINT length) {
  PLUVO_ENTRY(OleAut32, SysAllocStringLen);
  if (!entry) return Unavailable(Library::OleAut32), nullptr;
  return entry(text, length);
}

void WINAPI SysFreeString(BSTR text) {
  PLUVO_ENTRY(OleAut32, SysFreeString);
  // Without the library no string was ever allocated.
  if (entry) entry(text);
}

void WINAPI VariantInit(VARIANTARG* variant) {
  PLUVO_ENTRY(OleAut32, VariantInit);
  if (entry) {
    entry(variant);
  } else {
    // What VariantInit does: an empty variant, so that clearing it is harmless.
    variant->vt = VT_EMPTY;
    variant->wReserved1 = variant->wReserved2 = variant->wReserved3 = 0;
  }
}

HRESULT WINAPI VariantClear(VARIANTARG* variant) {
  PLUVO_ENTRY(OleAut32, VariantClear);
  if (!entry) return HRESULT_FROM_WIN32(Unavailable(Library::OleAut32));
  return entry(variant);
}

}  // namespace Loaded
