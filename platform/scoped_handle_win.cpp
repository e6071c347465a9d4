/*
 * Closes WinHTTP handles through the library loaded at run time, and CryptoAPI handles by direct
 * calls.
 */
#include "platform/scoped_handle.h"

#include <wincrypt.h>
#include <winhttp.h>

#include "platform/system_calls.h"

void InternetHandleTraits::Close(Handle h) { Loaded::WinHttpCloseHandle(h); }
void CryptProviderTraits::Close(Handle h) { CryptReleaseContext(h, 0); }
void CryptHashTraits::Close(Handle h) { CryptDestroyHash(h); }
