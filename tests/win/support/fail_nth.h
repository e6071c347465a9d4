#pragma once

#include "platform/win.h"

// Makes one call of a facade of Windows calls (RegistryApi, ServiceManagerApi, ...) fail
// at its Nth call with a chosen error, while every other call goes to the real one. A test subclasses the facade,
// overrides the one member and keeps an NthCall beside it:
//
//   struct SecondOpenRefused : RegistryApi {
//     test::NthCall nth{2, ERROR_ACCESS_DENIED};
//     LSTATUS OpenKey(HKEY root, const wchar_t* path, DWORD options, REGSAM rights, HKEY* key) const override {
//       return nth.ReturnError([&] { return RegistryApi::OpenKey(root, path, options, rights, key); });
//     }
//   };
namespace test {

enum class Repeat {
  Once,        // only the Nth call fails
  FromThenOn,  // the Nth and every later call fail
};

// The count of one overridden member's calls and which of them fail. The state is the
// object's own (one per facade a test builds); the calls are counted on a const facade.
class NthCall {
 public:
  NthCall(int nth, DWORD error, Repeat repeat = Repeat::Once) : nth_(nth), error_(error), repeat_(repeat) {}

  // Counts this call: the real call's result, or failure with the thread's last error
  // set to the error when this is a failing call.
  template <typename R, typename Real>
  R Fail(R failure, Real real) const {
    if (!FailsNow()) return real();
    SetLastError(error_);
    return failure;
  }
  // Counts this call of a function that returns its error (the registry's): the error
  // itself when this is a failing call; the last error is left alone.
  template <typename Real>
  auto ReturnError(Real real) const -> decltype(real()) {
    if (!FailsNow()) return real();
    return static_cast<decltype(real())>(error_);
  }
  // Counts this call; true when it is a failing one (the caller reports the failure).
  bool FailsNow() const {
    ++calls_;
    return calls_ == nth_ || (repeat_ == Repeat::FromThenOn && calls_ > nth_);
  }
  // The calls so far, the failing ones included.
  int Calls() const { return calls_; }
  DWORD Error() const { return error_; }

 private:
  int nth_;
  DWORD error_;
  Repeat repeat_;
  mutable int calls_ = 0;
};

}  // namespace test
