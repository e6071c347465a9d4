#pragma once

#include <string>

// The registration of the service's event source in the Application log:
// HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\<source> with
// EventMessageFile (REG_EXPAND_SZ, the program holding the message table) and
// TypesSupported (error, warning and information). The key is outside every redirected
// part of the registry, and is written through the 64-bit view all the same.
namespace EventSource {

// The codes of this module's entries in the install log, each with a Windows error.
namespace Log {
constexpr int kKeyNotCreated = 1680;      // error
constexpr int kMessageFileNotSet = 1681;  // error
constexpr int kTypesNotSet = 1682;        // error
constexpr int kNotRemoved = 1683;         // error
constexpr int kSourceNotOpened = 1684;    // warning
constexpr int kEventNotReported = 1685;   // warning
}  // namespace Log

inline constexpr wchar_t kApplicationLogKey[] = L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application";
inline constexpr wchar_t kMessageFileValue[] = L"EventMessageFile";
inline constexpr wchar_t kTypesSupportedValue[] = L"TypesSupported";
// EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE.
inline constexpr unsigned long kTypesSupported = 0x7;

// The source's key below HKLM.
std::wstring KeyPath(const std::wstring& sourceName);

// Creates the key (or updates it) with both values; false, logged as an error, when a
// call failed, and then what was already written stays (a later install writes it again).
[[nodiscard]] bool Register(const std::wstring& sourceName, const std::wstring& messageFile);

// Deletes the key; true also when there was none. False, logged as an error, otherwise.
[[nodiscard]] bool Remove(const std::wstring& sourceName);

}  // namespace EventSource
