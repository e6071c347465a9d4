#pragma once

#include "platform/win.h"
#include <objbase.h>

// The COM library calls of the scheduled-task operations, forwarding to ole32 by default.
// The operations take one so that a test can fail exactly one call (ole32 under Wine
// cannot be made to refuse CoInitializeSecurity) or count the uninitialisations, while
// the Task Scheduler objects themselves are the real ones.
struct ComApi {
  decltype(&::CoInitialize) initialize = ::CoInitialize;
  decltype(&::CoInitializeEx) initializeEx = ::CoInitializeEx;
  decltype(&::CoInitializeSecurity) initializeSecurity = ::CoInitializeSecurity;
  decltype(&::CoCreateInstance) createInstance = ::CoCreateInstance;
  decltype(&::CoUninitialize) uninitialize = ::CoUninitialize;
};

// The facade with every slot on the real call.
const ComApi& RealComApi();
