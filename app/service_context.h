#pragma once

#include <string>

// The state of a run without a switch. Building it sets the process-wide platform
// facts and loads the service settings; it is published through ServiceContextPointer
// for the service thread while the dispatcher runs.
class ServiceContext {
 public:
  explicit ServiceContext(std::wstring executablePath);

  const std::wstring executablePath;
};

extern ServiceContext* ServiceContextPointer;
