/*
 * Makes the decisions of a launch that need no system call: which package path and command line
 * suit an update, whether another piece may be written, which folder names a download could have
 * made, and how paths are put together. IsDownloadFolderName and StagingName rest on the same two
 * pattern tests, so a folder that one accepts also yields a staging name from the other. No state
 * is kept and nothing is logged; a refusal comes back as an error code, false or an empty string.
 */
#include "update/installer_launch.h"

#include <cwchar>

namespace InstallerLaunch {

// The result refers into update, so it must not outlive it.
const std::wstring& RequestPath(const PlayerUpdate& update) {
  return update.patchMatched ? update.patchUrl : update.installerPath;
}

const wchar_t* CommandLine(bool patchMatched) { return patchMatched ? kPatchCommandLine : kFullCommandLine; }

uint32_t PieceRefusal(uint64_t writtenBytes, uint32_t pieceBytes, uint64_t freeBytes) {
  // Both limits subtract only after testing that the difference cannot wrap, and no sum is formed
  // that could overflow. With kMaxPackageBytes - 10 written, a piece of 10 passes and one of 11 is
  // refused.
  if (writtenBytes > kMaxPackageBytes || pieceBytes > kMaxPackageBytes - writtenBytes) return kErrorPackageTooLarge;
  if (freeBytes < kMinFreeBytes || pieceBytes > freeBytes - kMinFreeBytes) return kErrorDriveTooFull;
  return 0;
}

namespace {

bool IsHexDigit(wchar_t c) { return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F'); }

bool IsGuidText(const std::wstring& name) {
  // {xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}
  if (name.size() != 38 || name.front() != L'{' || name.back() != L'}') return false;
  for (size_t i = 1; i < 37; ++i) {
    const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
    if (dash ? name[i] != L'-' : !IsHexDigit(name[i])) return false;
  }
  return true;
}

// Folds ASCII letters only, whatever the locale, and does not stop at a zero: both texts must hold
// length units.
bool EqualsIgnoringCase(const wchar_t* a, const wchar_t* b, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    const wchar_t x = (a[i] >= L'a' && a[i] <= L'z') ? a[i] - L'a' + L'A' : a[i];
    const wchar_t y = (b[i] >= L'a' && b[i] <= L'z') ? b[i] - L'a' + L'A' : b[i];
    if (x != y) return false;
  }
  return true;
}

bool IsTempFileName(const std::wstring& name) {
  // GetTempFileNameW with unique number 0: the prefix, the number in up to four
  // hexadecimal digits, ".tmp".
  if (name.size() < 8 || name.size() > 11) return false;
  if (!EqualsIgnoringCase(name.c_str(), kTempFilePrefix, 3)) return false;
  if (!EqualsIgnoringCase(name.c_str() + name.size() - 4, L".tmp", 4)) return false;
  for (size_t i = 3; i < name.size() - 4; ++i)
    if (!IsHexDigit(name[i])) return false;
  return true;
}

}  // namespace

bool IsDownloadFolderName(const std::wstring& name) { return IsGuidText(name) || IsTempFileName(name); }

std::wstring StagingName(const std::wstring& downloadFolder) {
  const size_t slash = downloadFolder.find_last_of(L'\\');
  const std::wstring name = slash == std::wstring::npos ? downloadFolder : downloadFolder.substr(slash + 1);
  std::wstring digits;
  if (IsGuidText(name)) {
    digits = name.substr(1, 8);
  } else if (IsTempFileName(name)) {
    // "PPI1A.tmp" has 9 units, 7 of them fixed, so six zeros precede "1A": "PPI0000001A.new".
    digits = std::wstring(8 - (name.size() - 7), L'0') + name.substr(3, name.size() - 7);
  } else {
    return {};
  }
  return kTempFilePrefix + digits + kStagingSuffix;
}

bool ComposePath(wchar_t (&path)[kMaxPath], const wchar_t* first, const wchar_t* second) {
  const size_t firstLength = std::wcslen(first);
  const size_t secondLength = std::wcslen(second);
  // Leaves room for the zero: after 200 units, 59 more fit and 60 do not.
  if (firstLength >= kMaxPath || secondLength >= kMaxPath - firstLength) return false;
  // first may be path itself.
  std::wmemmove(path, first, firstLength);
  std::wmemcpy(path + firstLength, second, secondLength);
  path[firstLength + secondLength] = L'\0';
  return true;
}

bool JoinPath(wchar_t (&path)[kMaxPath], const wchar_t* folder, const wchar_t* name) {
  const size_t folderLength = std::wcslen(folder);
  if (folderLength > 0 && folder[folderLength - 1] == L'\\') return ComposePath(path, folder, name);
  wchar_t separated[kMaxPath + 1];
  // Tested before the copy, which would otherwise overrun separated.
  if (folderLength + 1 >= kMaxPath) return false;
  std::wmemcpy(separated, folder, folderLength);
  separated[folderLength] = L'\\';
  separated[folderLength + 1] = L'\0';
  return ComposePath(path, separated, name);
}

}  // namespace InstallerLaunch
