#pragma once

#include "platform/win.h"

// Makes one slot of a facade of Windows calls (RegistryApi, ServiceManagerApi,
// WinHttpApi, LaunchApi, ...) fail at its Nth call with a chosen error, while every other
// call goes to the function the slot held before. The state lives in the class of the
// slot's function type (and Tag, for two slots of one type in a test); arming it again
// starts counting anew.
//
//   RegistryApi api;
//   test::FailNthCall(api.openKey, 2, ERROR_ACCESS_DENIED);  // the second open is refused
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
