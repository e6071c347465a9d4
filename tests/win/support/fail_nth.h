#pragma once

#include "platform/win.h"

// Makes one call of a facade of Windows calls (RegistryApi, ServiceManagerApi,
// WinHttpApi, LaunchApi, ...) fail at its Nth call with a chosen error, while every other
// call goes to the real one. A test subclasses the facade, overrides the one member and
// keeps an NthCall beside it:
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

// How the failing call reports its error.
enum class Report {
  LastError,  // the thread's last error becomes the error; the call returns the failure value
  Result,     // the call returns the error (the registry's calls); the last error is left alone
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

// T as a parameter type that takes no part in deduction.
template <typename T>
struct NotDeduced {
  using Type = T;
};

template <typename Function, typename Tag = void>
class FailNth;

template <typename R, typename... Args, typename Tag>
class FailNth<R(WINAPI*)(Args...), Tag> {
 public:
  using Function = R(WINAPI*)(Args...);

  static void Arm(Function& slot, int nth, DWORD error, R failure, Repeat repeat, Report report) {
    real_ = slot;
    calls_ = 0;
    nth_ = nth;
    error_ = error;
    failure_ = failure;
    repeat_ = repeat;
    report_ = report;
    slot = &Call;
  }
  // The calls since it was armed, the failing ones included.
  static int Calls() { return calls_; }

 private:
  static R WINAPI Call(Args... args) {
    ++calls_;
    if (calls_ == nth_ || (repeat_ == Repeat::FromThenOn && calls_ > nth_)) {
      if (report_ == Report::LastError) SetLastError(error_);
      return failure_;
    }
    return real_(args...);
  }

  static inline Function real_ = nullptr;
  static inline int calls_ = 0;
  static inline int nth_ = 0;
  static inline DWORD error_ = 0;
  static inline R failure_{};
  static inline Repeat repeat_ = Repeat::Once;
  static inline Report report_ = Report::LastError;
};

// The slot's nth call from now fails: the thread's last error becomes error and the
// call returns failure (by default the zero of its type: FALSE, a null handle).
template <typename Tag = void, typename R, typename... Args>
void FailNthCall(R(WINAPI*& slot)(Args...), int nth, DWORD error, typename NotDeduced<R>::Type failure = R(),
                 Repeat repeat = Repeat::Once) {
  FailNth<R(WINAPI*)(Args...), Tag>::Arm(slot, nth, error, failure, repeat, Report::LastError);
}

// For calls that return their error code (the registry's): the nth call from now
// returns error.
template <typename Tag = void, typename R, typename... Args>
void ReturnErrorAtNthCall(R(WINAPI*& slot)(Args...), int nth, typename NotDeduced<R>::Type error,
                          Repeat repeat = Repeat::Once) {
  FailNth<R(WINAPI*)(Args...), Tag>::Arm(slot, nth, static_cast<DWORD>(error), error, repeat, Report::Result);
}

}  // namespace test
