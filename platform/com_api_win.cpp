/*
 * Passes the COM calls on unchanged to Loaded and returns their HRESULTs as they come, so a
 * success code such as S_FALSE reaches the caller too. No initialisations are counted here: the
 * caller pairs each successful one with Uninitialize, for instance through
 * ScopedComInitialization.
 */
#include "platform/com_api.h"

#include "platform/system_calls.h"

HRESULT ComApi::Initialize(void* reserved) const { return Loaded::CoInitialize(reserved); }

HRESULT ComApi::InitializeEx(void* reserved, DWORD model) const { return Loaded::CoInitializeEx(reserved, model); }

HRESULT ComApi::InitializeSecurity(PSECURITY_DESCRIPTOR descriptor, LONG authServices,
                                   SOLE_AUTHENTICATION_SERVICE* services, void* reserved1, DWORD authLevel,
                                   DWORD impersonationLevel, void* authList, DWORD capabilities,
                                   void* reserved3) const {
  return Loaded::CoInitializeSecurity(descriptor, authServices, services, reserved1, authLevel, impersonationLevel,
                                      authList, capabilities, reserved3);
}

HRESULT ComApi::CreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** object) const {
  return Loaded::CoCreateInstance(clsid, outer, context, iid, object);
}

void ComApi::Uninitialize() const { Loaded::CoUninitialize(); }

// Built on the first call; concurrent first calls still construct only one object.
const ComApi& RealComApi() {
  static const ComApi api;
  return api;
}
