#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/http_port.h"
#include "update/installer_launch_win.h"

// The package's transfer: its GET on the installer host, the body streamed into the
// download file within the package's limits, and the download read back.
namespace InstallerTransfer {

// Session, connection, request, send and response of the package's GET. False (1214)
// with the exchange's error.
bool RequestPackage(HttpExchange& exchange, const std::wstring& path);

// Streams the body into file in pieces of up to kPieceSize bytes, one write each
// (1209, 1210, 1211, 1212); written counts the bytes written. No more than limit bytes
// and one are received: a body longer than limit ends the transfer there with false and
// pastLimit set, and nothing logged (the caller names the package).
bool Transfer(HttpExchange& exchange, HANDLE file, uint64_t& written, const InstallerLaunch::LaunchPaths& paths,
              const LaunchApi& api, uint64_t limit, bool& pastLimit);

// Reads the whole download back into package through its own handle. False, with error
// set, when it cannot be read to its end or held in memory.
bool ReadDownload(HANDLE file, uint64_t written, const LaunchApi& api, std::unique_ptr<uint8_t[]>& package,
                  uint32_t& size, DWORD& error);

}  // namespace InstallerTransfer
