#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/http_port.h"
#include "update/installer_launch_win.h"

// The package's transfer: its GET on the installer host, the body streamed into the
// download file within the package's limits.
namespace InstallerTransfer {

// The pace the package keeps: every 64 KiB of it within two minutes of the previous 64
// KiB (the first within two minutes of the request), or the transfer ends as a failed
// read with ERROR_WINHTTP_TIMEOUT. That floor is 4.4 kbit/s: a 9.6 kbit/s line, the
// slowest still carrying data, brings 72 KiB in the minute left after the longest
// silence the receive time-out lets through, so no working line is cut short, while a
// trickle ends within two minutes of its last 64 KiB and a package of N bytes takes at
// most N / 64 KiB + 1 such windows.
inline constexpr TransferLimits kPackageLimits{0, 64u << 10, 120000};

// Session, connection, request (held to kPackageLimits), send and response of the
// package's GET. False (1214) with the exchange's error.
[[nodiscard]] bool RequestPackage(HttpExchange& exchange, const std::wstring& host, const std::wstring& path);

// Streams the body into file in pieces of up to kPieceSize bytes, one write each
// (1209, 1210, 1211, 1212); written counts the bytes written. No more than limit bytes
// and one are received: a body longer than limit ends the transfer there with false and
// pastLimit set, and nothing logged (the caller names the package).
[[nodiscard]] bool Transfer(HttpExchange& exchange, HANDLE file, uint64_t& written,
                            const InstallerLaunch::LaunchPaths& paths, const LaunchApi& api, uint64_t limit,
                            bool& pastLimit);

}  // namespace InstallerTransfer
