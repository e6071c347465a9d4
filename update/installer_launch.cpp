#include "update/installer_launch.h"

#include <cwchar>

namespace InstallerLaunch {

const std::wstring& RequestPath(const PlayerUpdate& update) {
  return update.patchMatched ? update.patchUrl : update.installerPath;
}

const wchar_t* CommandLine(bool patchMatched) { return patchMatched ? kPatchCommandLine : kFullCommandLine; }

bool ComposePath(wchar_t (&path)[kMaxPath], const wchar_t* first, const wchar_t* second) {
  const size_t firstLength = std::wcslen(first);
  const size_t secondLength = std::wcslen(second);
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
  if (folderLength + 1 >= kMaxPath) return false;
  std::wmemcpy(separated, folder, folderLength);
  separated[folderLength] = L'\\';
  separated[folderLength + 1] = L'\0';
  return ComposePath(path, separated, name);
}

}  // namespace InstallerLaunch
