#pragma once

#include "platform/platform_facts.h"

// The state of a run without a switch. Building it reads the machine's platform facts
// and loads the service settings; it is published through ServiceContextPointer for the
// service thread while the dispatcher runs, and the service's cycle is handed its facts.
class ServiceContext {
 public:
  ServiceContext();

  const PlatformFacts facts;
};

extern ServiceContext* ServiceContextPointer;
