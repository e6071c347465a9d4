#pragma once

#include <utility>

#include "platform/win.h"
#include <objbase.h>

// The COM library calls of the scheduled-task operations, each forwarding to ole32 (loaded
// from the system folder on first use). The operations take one so that a test can derive
// from it and override one member to fail exactly that call (ole32 under Wine cannot be
// made to refuse CoInitializeSecurity) or to count the uninitialisations, while the Task
// Scheduler objects themselves are the real ones.
class ComApi {
 public:
  virtual ~ComApi() = default;
  virtual HRESULT Initialize(void* reserved) const;
  virtual HRESULT InitializeEx(void* reserved, DWORD model) const;
  virtual HRESULT InitializeSecurity(PSECURITY_DESCRIPTOR descriptor, LONG authServices,
                                     SOLE_AUTHENTICATION_SERVICE* services, void* reserved1, DWORD authLevel,
                                     DWORD impersonationLevel, void* authList, DWORD capabilities,
                                     void* reserved3) const;
  virtual HRESULT CreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** object) const;
  virtual void Uninitialize() const;
};

// The facade of the real calls.
const ComApi& RealComApi();

// Balances one successful Initialize or InitializeEx of the calling thread with the
// facade's Uninitialize: it runs once, on Reset or at the end of the scope, whichever is
// first. The facade must outlive it.
class ScopedComInitialization {
 public:
  explicit ScopedComInitialization(const ComApi& com) : com_(&com) {}
  ScopedComInitialization(const ScopedComInitialization&) = delete;
  ScopedComInitialization& operator=(const ScopedComInitialization&) = delete;
  ~ScopedComInitialization() { Reset(); }

  void Reset() {
    if (com_) std::exchange(com_, nullptr)->Uninitialize();
  }

 private:
  const ComApi* com_;
};
