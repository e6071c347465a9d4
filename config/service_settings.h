#pragma once

#include <string>

// Settings of the service process, loaded once when the service context is built and
// read-only afterwards. A run with a switch never loads them and keeps these defaults.
struct ServiceSettings {
  bool verboseLogging = false;  // info and warning entries reach the install log
  bool autoUpdateDisabled = false;
  bool silentAutoUpdateEnabled = false;
  std::wstring installerHost;  // host of the installer packages (HTTP)
  std::wstring documentHost;   // host of the XML documents (HTTPS)
};

// The process-wide record; the hosts start as the built-in names.
ServiceSettings& Settings();
