#include "platform/service_manager_api.h"

const ServiceManagerApi& RealServiceManagerApi() {
  static const ServiceManagerApi api;
  return api;
}
