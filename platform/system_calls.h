#pragma once

// The calls the program makes into the Windows libraries it does not import. The
// executable's import table names only kernel32, advapi32 and the C runtime (libraries
// the system maps from its own folder whatever the search order), so nothing can be
// planted beside it under a system library's name. Every other library is loaded by
// full path from the system folder on the first call that needs it (SystemLibrary::Load)
// and stays loaded until the process ends; a start that needs none of them loads none.
//
// Each Loaded::NAME has the signature of the Windows function NAME and forwards to it.
// When the library cannot be loaded, or lacks the entry point, it fails the way NAME
// reports failure (a null handle, FALSE, 0, or an HRESULT made from the error) and leaves
// the Windows error of the load (ERROR_PROC_NOT_FOUND for a missing entry point) as the
// thread's last error, so the caller's usual failure entry names it.

#include "platform/win.h"
#include <objbase.h>
#include <oleauto.h>
#include <shellapi.h>
#include <winhttp.h>

namespace Loaded {

// winhttp.dll
HINTERNET WINAPI WinHttpOpen(LPCWSTR agent, DWORD accessType, LPCWSTR proxy, LPCWSTR proxyBypass, DWORD flags);
HINTERNET WINAPI WinHttpConnect(HINTERNET session, LPCWSTR server, INTERNET_PORT port, DWORD reserved);
HINTERNET WINAPI WinHttpOpenRequest(HINTERNET connection, LPCWSTR verb, LPCWSTR object, LPCWSTR version,
                                    LPCWSTR referrer, LPCWSTR* acceptTypes, DWORD flags);
BOOL WINAPI WinHttpSendRequest(HINTERNET request, LPCWSTR headers, DWORD headersLength, LPVOID optional,
                               DWORD optionalLength, DWORD totalLength, DWORD_PTR context);
BOOL WINAPI WinHttpReceiveResponse(HINTERNET request, LPVOID reserved);
BOOL WINAPI WinHttpQueryDataAvailable(HINTERNET request, LPDWORD available);
BOOL WINAPI WinHttpReadData(HINTERNET request, LPVOID buffer, DWORD toRead, LPDWORD read);
BOOL WINAPI WinHttpSetTimeouts(HINTERNET handle, int resolve, int connect, int send, int receive);
BOOL WINAPI WinHttpSetOption(HINTERNET handle, DWORD option, LPVOID buffer, DWORD length);
BOOL WINAPI WinHttpQueryHeaders(HINTERNET request, DWORD infoLevel, LPCWSTR name, LPVOID buffer, LPDWORD length,
                                LPDWORD index);
BOOL WINAPI WinHttpCloseHandle(HINTERNET handle);
WINHTTP_STATUS_CALLBACK WINAPI WinHttpSetStatusCallback(HINTERNET handle, WINHTTP_STATUS_CALLBACK callback,
                                                        DWORD notifications, DWORD_PTR reserved);

// shell32.dll
HRESULT WINAPI SHGetFolderPathW(HWND owner, int folder, HANDLE token, DWORD flags, LPWSTR path);
int WINAPI SHFileOperationW(LPSHFILEOPSTRUCTW operation);

// user32.dll
int WINAPI LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int bufferMax);

// ole32.dll
HRESULT WINAPI CoInitialize(LPVOID reserved);
HRESULT WINAPI CoInitializeEx(LPVOID reserved, DWORD model);
HRESULT WINAPI CoInitializeSecurity(PSECURITY_DESCRIPTOR descriptor, LONG authServices,
                                    SOLE_AUTHENTICATION_SERVICE* services, void* reserved1, DWORD authnLevel,
                                    DWORD impLevel, void* authList, DWORD capabilities, void* reserved3);
HRESULT WINAPI CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID iid, LPVOID* object);
void WINAPI CoUninitialize();
HRESULT WINAPI CoCreateGuid(GUID* guid);
int WINAPI StringFromGUID2(REFGUID guid, LPOLESTR text, int capacity);

// oleaut32.dll
BSTR WINAPI SysAllocStringLen(const OLECHAR* text, UINT length);
void WINAPI SysFreeString(BSTR text);
void WINAPI VariantInit(VARIANTARG* variant);
HRESULT WINAPI VariantClear(VARIANTARG* variant);

}  // namespace Loaded
