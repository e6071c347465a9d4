#pragma once

#include <cstdint>
#include <string>

#include "platform/clock.h"

enum class LogLevel : int { Info = 0, Warning = 1, Error = 2 };

// The program's diagnostic log: "Pelmaron\Pluvo\PluvoInstall.log" below the current
// directory, one UTF-16LE line per entry, appended; bounded by kMaxFileBytes. The folder is
// never created; without it entries are silently lost. Error entries are always
// written, info and warning entries only once verbose logging is on.
namespace InstallLog {

// The log's path below the current directory, as the companion looks for it below the
// system's folders.
inline constexpr const wchar_t* kRelativePath = L"Pelmaron\\Pluvo\\PluvoInstall.log";

// Where entries go: the Windows build's program sends them to the log file
// (UseLogFile); without an output they reach only the observer.
class Sink {
 public:
  virtual ~Sink() = default;
  // Appends one entry's bytes. Never fails towards the caller.
  virtual void Append(const std::string& bytes) = 0;
};

// The calling thread's last system error (GetLastError). Write leaves it as it found it,
// whatever its own calls do, so that a caller that logs a failure and reads the error
// afterwards still reads the failure's own.
class ThreadError {
 public:
  virtual ~ThreadError() = default;
  virtual uint32_t Get() const = 0;
  virtual void Set(uint32_t error) const = 0;
};

// threadError may be null (nothing to keep, as in the native build).
void SetOutput(const Clock* clock, Sink* sink, const ThreadError* threadError);
// The log file, the system clock and the thread's last error (Windows build only).
void UseLogFile();

// Off at the start of every process; the service settings switch it on.
void SetVerbose(bool verbose);
[[nodiscard]] bool IsVerbose();

// The log's bound. In the service process, when an entry would take a non-empty log
// past it, the log is first renamed to "PluvoInstall.log.old" (replacing an older one)
// and a new log is begun, so the two files together stay near twice this size. Each
// entry lands whole in one of them.
inline constexpr unsigned long kMaxFileBytes = 4ul * 1024 * 1024;

// The bound the log file is held to: kMaxFileBytes at the start of every process, and
// the program never changes it. Tests set a small one to cross it without writing
// megabytes. Not meant to be changed while other threads write.
void SetMaxFileBytes(unsigned long bytes);
unsigned long MaxFileBytes();

// Off at the start of every process; the service switches it on when the service
// manager has started it. Only the service renames a full log: its current folder
// belongs to the system, while a run with a switch writes below its caller's folder,
// which anyone may have prepared. Every other run appends, whatever the log's size.
void AllowSwitchToOldLog(bool allowed);
[[nodiscard]] bool IsSwitchToOldLogAllowed();

// Appends one entry. Never fails towards the caller. Does nothing on a thread that holds
// a ScopedSilence.
void Write(LogLevel level, std::wstring message);

// While one lives, every entry written on its thread goes nowhere (no observer, sink or
// clock is reached) and Write reads none of the log's process-wide state, which is not
// meant to be changed while other threads write. For code that runs the service's
// modules many times over on threads of its own, such as a simulation of many
// machines: their entries are not the process's. Scopes on one thread may nest.
class ScopedSilence {
 public:
  ScopedSilence();
  ~ScopedSilence();
  ScopedSilence(const ScopedSilence&) = delete;
  ScopedSilence& operator=(const ScopedSilence&) = delete;
};

// "info", "warning", "error": the level's word in an entry, and wherever an entry's
// level is shown.
const wchar_t* LevelWord(LogLevel level);

// Decimal text of a signed 32-bit value: "-" for negatives, no padding or grouping.
std::wstring Number(int32_t value);

// The message forms every module uses: "CODE", "CODE DETAIL".
void Code(LogLevel level, int code);
void CodeAndNumber(LogLevel level, int code, int32_t value);
void CodeAndText(LogLevel level, int code, const std::wstring& text);
// A Windows error code (DWORD or HRESULT) is written as a signed 32-bit number.
inline void CodeAndError(LogLevel level, int code, uint32_t error) {
  CodeAndNumber(level, code, static_cast<int32_t>(error));
}

using Timestamp = Clock::Time;

// "2000-4-9+7-5-3.42 [error] MESSAGE\r\n".
std::wstring FormatEntry(const Timestamp& utc, LogLevel level, const std::wstring& message);

// The entry's UTF-16 code units as little-endian bytes, without byte-order mark.
std::string Utf16LeBytes(const std::wstring& text);

// Sees every entry that passes the level test, before it is appended to the file.
// Tests use it to assert the exact codes a module writes.
using Observer = void (*)(void* context, LogLevel level, const std::wstring& message);

// Installs an observer for its lifetime with the verbose switch set as asked, and puts
// the observer and the switch it found back when it ends. Every entry it sees is also
// passed on to the observer it replaced, so an outer scope sees every entry an inner
// one saw. Scopes end in the reverse order of their start.
class ScopedObserver {
 public:
  ScopedObserver(Observer observer, void* context, bool verbose);
  ~ScopedObserver();
  ScopedObserver(const ScopedObserver&) = delete;
  ScopedObserver& operator=(const ScopedObserver&) = delete;

 private:
  static void Forward(void* self, LogLevel level, const std::wstring& message);

  Observer observer_;
  void* context_;
  Observer previous_;
  void* previousContext_;
  bool previousVerbose_;
};

// Sees the entries written on the thread that made it, while it lives, and no others:
// it changes nothing another thread reads (neither the observer nor the verbose
// switch), so a thread may start and end one while other threads write, as the
// service's cycle does while its control handler logs. Entries pass the level test
// first, as for an observer. Scopes on one thread nest, and an entry reaches every
// scope alive on its thread, innermost first; they end in the reverse order of their
// start.
class ScopedThreadObserver {
 public:
  ScopedThreadObserver(Observer observer, void* context);
  ~ScopedThreadObserver();
  ScopedThreadObserver(const ScopedThreadObserver&) = delete;
  ScopedThreadObserver& operator=(const ScopedThreadObserver&) = delete;

 private:
  friend void Write(LogLevel level, std::wstring message);

  Observer observer_;
  void* context_;
  const ScopedThreadObserver* outer_;
};

}  // namespace InstallLog

// The log file's part of the Windows build.
namespace InstallLogPlatform {
// Appends bytes to "Pelmaron\Pluvo\PluvoInstall.log" below the current directory,
// opened without following a link at any of its three names: a folder or file there
// that is a link (or a file with a second name) is not written to. maySwitch: the log
// may be renamed to the old log's name when the entry would take it past maxFileBytes.
void AppendToLogFile(const std::string& bytes, bool maySwitch, unsigned long maxFileBytes);
}  // namespace InstallLogPlatform
