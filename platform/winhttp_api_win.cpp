#include "platform/winhttp_api.h"

const WinHttpApi& RealWinHttpApi() {
  static const WinHttpApi api;
  return api;
}
