#pragma once

#include <new>
#include <string>
#include <utility>

#include "platform/win.h"
#include <objbase.h>
#include <oleauto.h>
#include <wincrypt.h>

#include "platform/system_calls.h"

// A move-only owner of one handle. Traits give the handle type, the value that means
// "none" and how to close it. Reset and the destructor close a held handle; Release
// hands it over without closing.
template <typename Traits>
class ScopedGeneric {
 public:
  using Handle = typename Traits::Handle;

  ScopedGeneric() = default;
  explicit ScopedGeneric(Handle handle) : handle_(handle) {}
  ScopedGeneric(const ScopedGeneric&) = delete;
  ScopedGeneric& operator=(const ScopedGeneric&) = delete;
  ScopedGeneric(ScopedGeneric&& other) noexcept : handle_(other.Release()) {}
  ScopedGeneric& operator=(ScopedGeneric&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  ~ScopedGeneric() { Reset(); }

  Handle Get() const { return handle_; }
  [[nodiscard]] bool IsValid() const { return handle_ != Traits::Invalid(); }
  explicit operator bool() const { return IsValid(); }

  void Reset(Handle handle = Traits::Invalid()) {
    if (IsValid()) Traits::Close(handle_);
    handle_ = handle;
  }
  Handle Release() { return std::exchange(handle_, Traits::Invalid()); }

  // For out-parameters: closes what is held and returns the slot to fill.
  Handle* Receive() {
    Reset();
    return &handle_;
  }

 private:
  Handle handle_ = Traits::Invalid();
};

struct FileHandleTraits {
  using Handle = HANDLE;
  static Handle Invalid() { return INVALID_HANDLE_VALUE; }
  static void Close(Handle h) { CloseHandle(h); }
};
struct KernelHandleTraits {
  using Handle = HANDLE;
  static Handle Invalid() { return nullptr; }
  static void Close(Handle h) { CloseHandle(h); }
};
struct ServiceHandleTraits {
  using Handle = SC_HANDLE;
  static Handle Invalid() { return nullptr; }
  static void Close(Handle h) { CloseServiceHandle(h); }
};
struct RegKeyTraits {
  using Handle = HKEY;
  static Handle Invalid() { return nullptr; }
  static void Close(Handle h) { RegCloseKey(h); }
};
// The closing calls of the families whose headers most users do not need are defined
// in scoped_handle_win.cpp, so that this header pulls in only <windows.h>.
struct InternetHandleTraits {
  using Handle = void*;  // HINTERNET
  static Handle Invalid() { return nullptr; }
  static void Close(Handle h);  // WinHttpCloseHandle
};
struct ModuleTraits {
  using Handle = HMODULE;
  static Handle Invalid() { return nullptr; }
  static void Close(Handle h) { FreeLibrary(h); }
};
struct FindHandleTraits {
  using Handle = HANDLE;
  static Handle Invalid() { return INVALID_HANDLE_VALUE; }
  static void Close(Handle h) { FindClose(h); }
};
struct CryptProviderTraits {
  using Handle = ULONG_PTR;  // HCRYPTPROV
  static Handle Invalid() { return 0; }
  static void Close(Handle h);  // CryptReleaseContext
};
struct CryptHashTraits {
  using Handle = ULONG_PTR;  // HCRYPTHASH
  static Handle Invalid() { return 0; }
  static void Close(Handle h);  // CryptDestroyHash
};

using ScopedFileHandle = ScopedGeneric<FileHandleTraits>;      // CreateFile results
using ScopedKernelHandle = ScopedGeneric<KernelHandleTraits>;  // events, processes, threads
using ScopedServiceHandle = ScopedGeneric<ServiceHandleTraits>;
using ScopedRegKey = ScopedGeneric<RegKeyTraits>;
using ScopedInternetHandle = ScopedGeneric<InternetHandleTraits>;
using ScopedModule = ScopedGeneric<ModuleTraits>;
using ScopedFindHandle = ScopedGeneric<FindHandleTraits>;  // FindFirstFile results
using ScopedCryptProvider = ScopedGeneric<CryptProviderTraits>;
using ScopedCryptHash = ScopedGeneric<CryptHashTraits>;

// A move-only owner of one crypt32 object. crypt32 is loaded at run time (Crypt32Table in
// platform/system_library.h), never linked, so the owner carries the table's entry point
// that releases the object. Reset and the destructor release a held object; Release hands
// it over without releasing.
template <typename Traits>
class ScopedCryptObject {
 public:
  using Handle = typename Traits::Handle;
  using CloseFn = typename Traits::CloseFn;

  ScopedCryptObject() = default;
  ScopedCryptObject(Handle handle, CloseFn close) : handle_(handle), close_(close) {}
  ScopedCryptObject(const ScopedCryptObject&) = delete;
  ScopedCryptObject& operator=(const ScopedCryptObject&) = delete;
  ScopedCryptObject(ScopedCryptObject&& other) noexcept
      : handle_(std::exchange(other.handle_, nullptr)), close_(other.close_) {}
  ScopedCryptObject& operator=(ScopedCryptObject&& other) noexcept {
    if (this != &other) {
      Reset();
      close_ = other.close_;
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  ~ScopedCryptObject() { Reset(); }

  Handle Get() const { return handle_; }
  [[nodiscard]] bool IsValid() const { return handle_ != nullptr; }
  explicit operator bool() const { return IsValid(); }

  void Reset() {
    if (handle_ && close_) Traits::Close(close_, handle_);
    handle_ = nullptr;
  }
  Handle Release() { return std::exchange(handle_, nullptr); }

 private:
  Handle handle_ = nullptr;
  CloseFn close_ = nullptr;
};

struct CertStoreTraits {
  using Handle = HCERTSTORE;
  using CloseFn = decltype(&CertCloseStore);
  static void Close(CloseFn close, Handle h) { close(h, 0); }
};
struct CertContextTraits {
  using Handle = PCCERT_CONTEXT;
  using CloseFn = decltype(&CertFreeCertificateContext);
  static void Close(CloseFn close, Handle h) { close(h); }
};
struct CryptMsgTraits {
  using Handle = HCRYPTMSG;
  using CloseFn = decltype(&CryptMsgClose);
  static void Close(CloseFn close, Handle h) { close(h); }
};

using ScopedCertStore = ScopedCryptObject<CertStoreTraits>;
using ScopedCertContext = ScopedCryptObject<CertContextTraits>;
using ScopedCryptMsg = ScopedCryptObject<CryptMsgTraits>;

// COM interface pointer: holds one reference and releases it on Reset and destruction.
template <typename Interface>
class ScopedComPtr {
 public:
  ScopedComPtr() = default;
  explicit ScopedComPtr(Interface* pointer) : pointer_(pointer) {}
  ScopedComPtr(const ScopedComPtr&) = delete;
  ScopedComPtr& operator=(const ScopedComPtr&) = delete;
  ScopedComPtr(ScopedComPtr&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
  ScopedComPtr& operator=(ScopedComPtr&& other) noexcept {
    if (this != &other) {
      Reset();
      pointer_ = std::exchange(other.pointer_, nullptr);
    }
    return *this;
  }
  ~ScopedComPtr() { Reset(); }

  Interface* Get() const { return pointer_; }
  Interface* operator->() const { return pointer_; }
  explicit operator bool() const { return pointer_ != nullptr; }

  void Reset() {
    if (pointer_) std::exchange(pointer_, nullptr)->Release();
  }

  // For out-parameters: releases what is held and returns the slot to fill.
  Interface** Receive() {
    Reset();
    return &pointer_;
  }
  void** ReceiveVoid() { return reinterpret_cast<void**>(Receive()); }
  IUnknown** ReceiveUnknown() { return reinterpret_cast<IUnknown**>(Receive()); }

 private:
  Interface* pointer_ = nullptr;
};

// Raised by the COM string holders when a string cannot be allocated (E_OUTOFMEMORY).
// It is an out-of-memory condition, so whoever handles std::bad_alloc handles it too;
// the owners on the stack release their interfaces and COM while it unwinds.
class ComError : public std::bad_alloc {
 public:
  explicit ComError(HRESULT error) : error_(error) {}
  HRESULT Error() const { return error_; }
  const char* what() const noexcept override { return "COM string could not be allocated"; }

 private:
  HRESULT error_;
};

// A BSTR copy of a wide string, freed on destruction. Throws ComError(E_OUTOFMEMORY)
// when the copy cannot be allocated.
class ScopedBstr {
 public:
  explicit ScopedBstr(const std::wstring& text)
      : bstr_(Loaded::SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {
    if (!bstr_) throw ComError(E_OUTOFMEMORY);
  }
  explicit ScopedBstr(const wchar_t* text) : ScopedBstr(std::wstring(text)) {}
  ScopedBstr(const ScopedBstr&) = delete;
  ScopedBstr& operator=(const ScopedBstr&) = delete;
  ~ScopedBstr() { Loaded::SysFreeString(bstr_); }

  BSTR Get() const { return bstr_; }

 private:
  BSTR bstr_;
};

// A VARIANT, empty (VT_EMPTY) or holding a BSTR copy of a wide string; cleared on
// destruction. Passing Get() by value lends the content without giving it away.
class ScopedVariant {
 public:
  ScopedVariant() { Loaded::VariantInit(&variant_); }
  explicit ScopedVariant(const std::wstring& text) : ScopedVariant() {
    BSTR copy = Loaded::SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (!copy) throw ComError(E_OUTOFMEMORY);
    variant_.vt = VT_BSTR;
    variant_.bstrVal = copy;
  }
  ScopedVariant(const ScopedVariant&) = delete;
  ScopedVariant& operator=(const ScopedVariant&) = delete;
  ~ScopedVariant() { Loaded::VariantClear(&variant_); }

  const VARIANT& Get() const { return variant_; }

 private:
  VARIANT variant_;
};
