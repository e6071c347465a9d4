/*
 * Formats log entries and routes them to observers and to the sink. The helpers for codes build a
 * message and call Write, which filters it, shows it to the thread's observers, then to the
 * process-wide one, and last appends it as UTF-16LE bytes. SetOutput has to supply both a clock
 * and a sink before anything is appended. Output, observer and verbose switch are shared by the
 * process, while silence and thread observers belong to one thread.
 */
#include "log/install_log.h"

#include <atomic>

namespace InstallLog {
namespace {

Observer g_observer = nullptr;
void* g_observerContext = nullptr;
const Clock* g_clock = nullptr;
Sink* g_sink = nullptr;
const ThreadError* g_threadError = nullptr;
bool g_verbose = false;
// Set by the service thread while the main thread may be writing.
std::atomic<bool> g_switchAllowed{false};
std::atomic<unsigned long> g_maxFileBytes{kMaxFileBytes};
// The ScopedSilence scopes alive on this thread.
thread_local int t_silenced = 0;
// The innermost ScopedThreadObserver alive on this thread.
thread_local const ScopedThreadObserver* t_observer = nullptr;

// Puts the thread's last error back as it was when the entry began.
class KeptThreadError {
 public:
  explicit KeptThreadError(const ThreadError* threadError)
      : threadError_(threadError), saved_(threadError ? threadError->Get() : 0) {}
  ~KeptThreadError() {
    if (threadError_) threadError_->Set(saved_);
  }
  KeptThreadError(const KeptThreadError&) = delete;
  KeptThreadError& operator=(const KeptThreadError&) = delete;

 private:
  const ThreadError* threadError_;
  uint32_t saved_;
};

}  // namespace

const wchar_t* LevelWord(LogLevel level) {
  switch (level) {
    case LogLevel::Info:
      return L"info";
    case LogLevel::Warning:
      return L"warning";
    case LogLevel::Error:
      return L"error";
  }
  // Reached only by a value outside the enum, which is shown as an error.
  return L"error";
}

void SetOutput(const Clock* clock, Sink* sink, const ThreadError* threadError) {
  g_clock = clock;
  g_sink = sink;
  g_threadError = threadError;
}

void SetVerbose(bool verbose) { g_verbose = verbose; }
bool IsVerbose() { return g_verbose; }

void AllowSwitchToOldLog(bool allowed) { g_switchAllowed = allowed; }
bool IsSwitchToOldLogAllowed() { return g_switchAllowed; }

void SetMaxFileBytes(unsigned long bytes) { g_maxFileBytes = bytes; }
unsigned long MaxFileBytes() { return g_maxFileBytes; }

void Write(LogLevel level, std::wstring message) {
  // Tested first, so that a silenced thread returns before it reads g_verbose or any other shared
  // state.
  if (t_silenced > 0) return;
  if (level != LogLevel::Error && !g_verbose) return;
  // Built before the observers run and destroyed on each later return, so neither they nor the
  // sink can change the error the caller reads afterwards.
  const KeptThreadError kept(g_threadError);
  for (const ScopedThreadObserver* scope = t_observer; scope; scope = scope->outer_)
    if (scope->observer_) scope->observer_(scope->context_, level, message);
  if (g_observer) g_observer(g_observerContext, level, message);
  // Without an output the entry ends here, after the observers have seen it.
  if (!g_sink || !g_clock) return;
  g_sink->Append(Utf16LeBytes(FormatEntry(g_clock->NowUtc(), level, message)));
}

ScopedThreadObserver::ScopedThreadObserver(Observer observer, void* context)
    : observer_(observer), context_(context), outer_(t_observer) {
  // outer_ already holds the previous scope, which makes a linked list through the living objects.
  // Ending scopes out of order would leave a pointer to a dead one in it.
  t_observer = this;
}
ScopedThreadObserver::~ScopedThreadObserver() { t_observer = outer_; }

ScopedSilence::ScopedSilence() { ++t_silenced; }
ScopedSilence::~ScopedSilence() { --t_silenced; }

std::wstring Number(int32_t value) {
  // Work on the magnitude as unsigned so that INT32_MIN has a text too.
  uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  // The longest magnitude, 2147483648, has 10 digits; the sign goes directly into text.
  wchar_t digits[12];
  int length = 0;
  // The body runs at least once, so 0 gives "0". Digits come out lowest first: -42 stores 2 then
  // 4, and the loop below reads them backwards after the sign.
  do {
    digits[length++] = static_cast<wchar_t>(L'0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  std::wstring text;
  if (value < 0) text.push_back(L'-');
  while (length > 0) text.push_back(digits[--length]);
  return text;
}

void Code(LogLevel level, int code) { Write(level, Number(code)); }

void CodeAndNumber(LogLevel level, int code, int32_t value) { Write(level, Number(code) + L" " + Number(value)); }

void CodeAndText(LogLevel level, int code, const std::wstring& text) { Write(level, Number(code) + L" " + text); }

std::wstring FormatEntry(const Timestamp& utc, LogLevel level, const std::wstring& message) {
  std::wstring entry = Number(utc.year) + L"-" + Number(utc.month) + L"-" + Number(utc.day) + L"+" + Number(utc.hour) +
                       L"-" + Number(utc.minute) + L"-" + Number(utc.second) + L"." + Number(utc.milliseconds);
  entry += L" [";
  entry += LevelWord(level);
  entry += L"] ";
  entry += message;
  entry += L"\r\n";
  return entry;
}

std::string Utf16LeBytes(const std::wstring& text) {
  std::string bytes;
  bytes.reserve(text.size() * 2);
  auto put = [&bytes](uint32_t unit) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>((unit >> 8) & 0xFF));
  };
  for (wchar_t ch : text) {
    const uint32_t cp = static_cast<uint32_t>(ch);
    if (cp > 0xFFFF) {  // only where wchar_t is 32 bits wide
      // Splits the code point into a surrogate pair: for 0x1F600 the offset is 0xF600, giving
      // 0xD83D here and 0xDE00 next, stored as the bytes 3D D8 00 DE.
      put(0xD800 + ((cp - 0x10000) >> 10));
      put(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      put(cp);
    }
  }
  return bytes;
}

ScopedObserver::ScopedObserver(Observer observer, void* context, bool verbose)
    : observer_(observer),
      context_(context),
      previous_(g_observer),
      previousContext_(g_observerContext),
      previousVerbose_(g_verbose) {
  // Forward is installed with this object as its context, so the scope must stay at its address
  // while it lives. The members above saved the old values before these lines replace them.
  g_observer = &ScopedObserver::Forward;
  g_observerContext = this;
  g_verbose = verbose;
}

ScopedObserver::~ScopedObserver() {
  g_observer = previous_;
  g_observerContext = previousContext_;
  g_verbose = previousVerbose_;
}

void ScopedObserver::Forward(void* self, LogLevel level, const std::wstring& message) {
  const auto* scope = static_cast<const ScopedObserver*>(self);
  // A null observer is allowed: the scope then only sets the verbose switch and passes entries on
  // to the previous observer.
  if (scope->observer_) scope->observer_(scope->context_, level, message);
  if (scope->previous_) scope->previous_(scope->previousContext_, level, message);
}

}  // namespace InstallLog
