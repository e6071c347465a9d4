#pragma once

#include "platform/win.h"
#include <objbase.h>

#include "platform/system_calls.h"

// The COM library calls of the scheduled-task operations, forwarding to ole32 (loaded from
// the system folder on first use) by default.
// The operations take one so that a test can fail exactly one call (ole32 under Wine
// cannot be made to refuse CoInitializeSecurity) or count the uninitialisations, while
// the Task Scheduler objects themselves are the real ones.
struct ComApi {
  decltype(&::CoInitialize) initialize = Loaded::CoInitialize;
  decltype(&::CoInitializeEx) initializeEx = Loaded::CoInitializeEx;
  decltype(&::CoInitializeSecurity) initializeSecurity = Loaded::CoInitializeSecurity;
  decltype(&::CoCreateInstance) createInstance = Loaded::CoCreateInstance;
  decltype(&::CoUninitialize) uninitialize = Loaded::CoUninitialize;
};

// The facade with every slot on the real call.
const ComApi& RealComApi();
