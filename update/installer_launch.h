#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/http_port.h"
#include "platform/registry_port.h"
#include "security/tree_manifest.h"
#include "server/player_update.h"

// Brings one out-of-date variant up to date: its signed package is fetched over plain
// HTTP from the control's installer host into a file of a fresh folder below the temporary
// folder that the system deletes when it is closed, read back into memory through the
// same handle, the download closed (and so gone) and its folder removed, the package
// verified against the built-in certificate authority
// (SignatureVerifier::VerifyPackage), and only then is its content written, started and
// released as follows:
// - written into a file created anew beside the installer's name (StagingName, in the
//   current directory), shared for reading only and marked for deletion while it is
//   written, so that a failure or a process that dies leaves nothing;
// - put at "PluvoPlayerInstaller.exe" by renaming that file through its handle, which
//   replaces whatever has the name (an earlier installer, a hard link, a symbolic link)
//   without following it; a name held open by someone is not replaced;
// - opened again, without write or delete sharing, and started only when that handle
//   shows the same file (its id) with the same bytes (their SHA-256) as was written:
//   while it is held nobody can write, rename, replace or remove it, and it is held
//   until CreateProcessW has opened the image. The writer's handle is closed just
//   before (Windows, and Wine alike, start no image that any handle can write).
// The installer is started detached with a silent-install command line. Nothing
// unverified is written under the installer's name or started, and a failed call, or a
// process killed during the transfer, leaves no download file behind (a killed one
// leaves its empty folder, which the next cycle's RemoveDownloadLeftovers removes).
//
// The transfer ends: a package larger than kMaxPackageBytes, or one that would leave
// less than kMinFreeBytes free on the temporary folder's drive, is refused (1212); a
// transfer that receives nothing for a minute, or falls below the pace of
// InstallerTransfer::kPackageLimits, fails as a failed read (the port's time-outs and
// bounds); a stop request ends it at once (the port's stop check).
//
// The Windows side, with the facade a test uses to make one call fail, is
// update/installer_launch_win.h.

namespace InstallerLaunch {
// What the caller is told on the way.
struct LaunchControl {
  // The host the package is fetched from over HTTP (ServiceSettings::installerHost, as
  // the cycle was handed it). An empty host is refused before anything is requested.
  std::wstring installerHost;
  // Called once, right before the installer process is created (whether or not the
  // creation then succeeds): the update cycle counts the attempt there.
  std::function<void()> installerStarting;
  // The tree's accepted manifest, when there is one: the package must be listed in it,
  // is read no further than its listed size, must have its listed digest before its
  // signature is checked, and may not be signed by a certificate it revokes.
  const TreeManifest::Contents* manifest = nullptr;
  // A rollback by Group Policy to this target prefix: the verified installer must carry a
  // product version under it (and may then be older than the installed player) instead
  // of one no older than the installed player.
  std::optional<VersionPrefix> rollbackTarget;
};
}  // namespace InstallerLaunch

// True when the installer process was created (its outcome is never waited for). The
// package comes through http; registry holds the installed player, which a verified
// installer of an older version may not replace.
// control names the installer host: there is no default.
[[nodiscard]] bool LaunchInstaller(const PlayerUpdate* update, const HttpPort& http, const RegistryPort& registry,
                                   const InstallerLaunch::LaunchControl& control);
// True when the verified installer has been written to "PluvoPlayerInstaller.exe" (and
// closed; it is not started), fetched from installerHost.
[[nodiscard]] bool DownloadInstaller(const PlayerUpdate* update, const std::wstring& installerHost,
                                     const HttpPort& http, const RegistryPort& registry);

namespace InstallerLaunch {

inline constexpr const wchar_t* kUserAgent = L"Download Pluvo Player Installer/1.0";
inline constexpr uint16_t kPort = 80;  // plain HTTP: the signature is the package's protection
inline constexpr const wchar_t* kDownloadFileName = L"ppi.tmp";
inline constexpr const wchar_t* kInstallerFileName = L"PluvoPlayerInstaller.exe";
inline constexpr const wchar_t* kTempFilePrefix = L"PPI";
// The installer is written under "PPI" + eight hexadecimal digits + this, then renamed.
inline constexpr const wchar_t* kStagingSuffix = L".new";
inline constexpr const wchar_t* kPatchCommandLine = L"PluvoPlayerInstaller.exe -install -iv 11";
inline constexpr const wchar_t* kFullCommandLine = L"PluvoPlayerInstaller.exe -install -iv 9";
// Every path, with its terminating zero, fits in this many UTF-16 units.
inline constexpr size_t kMaxPath = 260;

// The transfer writes the package in pieces of at most this many bytes, one write each.
inline constexpr uint32_t kPieceSize = 1u << 20;
// A package is refused once it would pass this size ...
inline constexpr uint64_t kMaxPackageBytes = 1ull << 30;
// ... or leave less than this much free on the temporary folder's drive.
inline constexpr uint64_t kMinFreeBytes = 256ull << 20;
// The Windows errors the refusals are logged with (1212).
inline constexpr uint32_t kErrorPackageTooLarge = 223;  // ERROR_FILE_TOO_LARGE
inline constexpr uint32_t kErrorDriveTooFull = 112;     // ERROR_DISK_FULL

// Whether a piece of pieceBytes may be written after writtenBytes of the package, with
// freeBytes free on the drive: 0 when it may, else the error it is refused with. A
// package of exactly kMaxPackageBytes, and a drive left with exactly kMinFreeBytes, pass.
uint32_t PieceRefusal(uint64_t writtenBytes, uint32_t pieceBytes, uint64_t freeBytes);

// Message codes, in the order of the steps that write them.
inline constexpr int kLogDownloadStarts = 1600;       // info
inline constexpr int kLogNoResponse = 1214;           // error + Windows error: session .. response
inline constexpr int kLogNoTempFolder = 1201;         // error + Windows error: missing or too long
inline constexpr int kLogGuidNotText = 1425;          // warning
inline constexpr int kLogNoGuidName = 1426;           // warning: a "PPI" temporary name instead
inline constexpr int kLogNoTempFileName = 1203;       // error + Windows error
inline constexpr int kLogTempFileNotDeleted = 1205;   // error + Windows error
inline constexpr int kLogFolderNotCreated = 1206;     // error + Windows error
inline constexpr int kLogFileNotCreated = 1207;       // error + Windows error
inline constexpr int kLogQueryFailed = 1209;          // error + Windows error
inline constexpr int kLogNoReadBuffer = 1210;         // error + Windows error
inline constexpr int kLogReadFailed = 1211;           // error + Windows error
inline constexpr int kLogWriteFailed = 1212;          // error + Windows error
inline constexpr int kLogFileNotClosed = 1413;        // warning + Windows error
inline constexpr int kLogFolderNotRemoved = 1415;     // warning + Windows error
inline constexpr int kLogPackageRejected = 1217;      // error + Windows error
inline constexpr int kLogInstallerNotCreated = 1215;  // error + Windows error
inline constexpr int kLogInstallerNotWritten = 1216;  // error + Windows error
inline constexpr int kLogInstallerNotClosed = 1417;   // warning + Windows error
inline constexpr int kLogNoCommandLine = 1235;        // error + Windows error: out of memory
inline constexpr int kLogNoLaunchMemory = 1236;       // error + Windows error: out of memory
inline constexpr int kLogInstallerStarted = 1602;     // info
// The package against the tree's accepted manifest, each with the package's path.
inline constexpr int kLogPackageNotListed = 1330;      // error: the manifest does not list it
inline constexpr int kLogPackageSizeDiffers = 1331;    // error: longer (the transfer stopped there) or shorter
inline constexpr int kLogPackageDigestDiffers = 1332;  // error: checked before its signature
inline constexpr int kLogPackageRevoked = 1333;        // error: signed under a certificate the manifest revokes
inline constexpr int kLogInstallerNotStarted = 1218;   // error + Windows error
// The error 1218 is logged with when the file at the installer's name is not the one
// written, or no longer has its bytes (ERROR_INVALID_IMAGE_HASH).
inline constexpr uint32_t kErrorInstallerChanged = 577;
// Written by RemoveDownloadLeftovers, at the start of each cycle.
inline constexpr int kLogLeftoverRemoved = 1640;     // info + the folder's name
inline constexpr int kLogLeftoverNotRemoved = 1441;  // warning + Windows error

// The paths of one launch, each a zero-terminated text in a buffer of kMaxPath units.
struct LaunchPaths {
  wchar_t tempFolder[kMaxPath];      // GetTempPathW, with its trailing backslash
  wchar_t downloadFolder[kMaxPath];  // the fresh folder below it
  wchar_t downloadFile[kMaxPath];    // downloadFolder\ppi.tmp
  wchar_t installerFile[kMaxPath];   // the current directory's PluvoPlayerInstaller.exe
  wchar_t stagingFile[kMaxPath];     // the current directory's StagingName
};

// The package's path on the installer host: patchUrl when the installed files matched a
// patch, installerPath otherwise.
const std::wstring& RequestPath(const PlayerUpdate& update);
// kPatchCommandLine when the patch is installed, kFullCommandLine otherwise.
const wchar_t* CommandLine(bool patchMatched);

// Whether name (a folder directly below the temporary folder) is named the way a
// download names its folder: a GUID in registry form with braces, or a "PPI" temporary
// name ("PPI", one to four hexadecimal digits, ".tmp"). Letters in either case.
[[nodiscard]] bool IsDownloadFolderName(const std::wstring& name);

// The name the installer is written under before it is renamed: "PPI", eight
// hexadecimal digits, ".new". The digits are those of the download folder's name
// (downloadFolder, a path whose last part IsDownloadFolderName accepts): the first eight
// of a GUID, or the one to four of a "PPI" temporary name with zeros before them. Empty
// when the last part is neither.
std::wstring StagingName(const std::wstring& downloadFolder);

// Writes first followed by second into path. False, with path left unchanged, when the
// result and its terminating zero do not fit in kMaxPath units: a path is refused
// rather than cut short into another one.
[[nodiscard]] bool ComposePath(wchar_t (&path)[kMaxPath], const wchar_t* first, const wchar_t* second);
// folder + "\" + name (no second backslash when folder ends with one), as ComposePath.
[[nodiscard]] bool JoinPath(wchar_t (&path)[kMaxPath], const wchar_t* folder, const wchar_t* name);

}  // namespace InstallerLaunch
