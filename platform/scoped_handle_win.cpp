#include "platform/scoped_handle.h"

#include <wincrypt.h>
#include <winhttp.h>

void InternetHandleTraits::Close(Handle h) { WinHttpCloseHandle(h); }
void CryptProviderTraits::Close(Handle h) { CryptReleaseContext(h, 0); }
void CryptHashTraits::Close(Handle h) { CryptDestroyHash(h); }
