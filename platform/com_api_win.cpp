#include "platform/com_api.h"

const ComApi& RealComApi() {
  static const ComApi api;
  return api;
}
