#include "config/service_settings.h"

#include "build_config.h"

ServiceSettings& Settings() {
  static ServiceSettings settings{false, false, false, PLUVO_INSTALLER_HOST_W, PLUVO_DOCUMENT_HOST_W};
  return settings;
}
