// The leftover sweep's name test (InstallerLaunch::IsDownloadFolderName) against an
// oracle written apart from it: a name is a download folder's exactly when it is a GUID
// in registry form with its braces ("{" 8-4-4-4-12 hexadecimal digits "}") or a
// temporary file's name ("PPI", one to four hexadecimal digits, ".tmp"), letters in
// either case. Anything else in the temporary folder is not the sweep's to remove.
//
// The input is the name's UTF-16 units: each byte is one unit, except that 0xFF takes
// the two bytes after it as one unit, little-endian, so that units beyond Latin-1 whose
// low byte reads as a digit or a brace (U+0130, U+FF10, U+017B) are within reach.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "update/installer_launch.h"

namespace {

// ASCII only: a letter of the other case is the same letter, nothing else is.
wchar_t Lower(wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; }

bool IsHexDigit(wchar_t c) {
  const wchar_t lower = Lower(c);
  return (c >= L'0' && c <= L'9') || (lower >= L'a' && lower <= L'f');
}

// Whether name is form exactly, where 'h' stands for one hexadecimal digit and every
// other character for itself in either case.
bool Matches(const std::wstring& name, const wchar_t* form) {
  size_t i = 0;
  for (; form[i] != L'\0'; ++i) {
    if (i >= name.size()) return false;
    if (form[i] == L'h' ? !IsHexDigit(name[i]) : Lower(name[i]) != Lower(form[i])) return false;
  }
  return i == name.size();
}

bool IsDownloadFolderNameOracle(const std::wstring& name) {
  static const wchar_t* const kForms[] = {
      L"{hhhhhhhh-hhhh-hhhh-hhhh-hhhhhhhhhhhh}", L"PPIh.tmp", L"PPIhh.tmp", L"PPIhhh.tmp", L"PPIhhhh.tmp",
  };
  for (const wchar_t* form : kForms) {
    if (Matches(name, form)) return true;
  }
  return false;
}

std::wstring NameOf(const uint8_t* data, size_t size) {
  std::wstring name;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] != 0xFF) {
      name.push_back(static_cast<wchar_t>(data[i]));
    } else if (i + 2 < size) {
      name.push_back(static_cast<wchar_t>(data[i + 1] | (data[i + 2] << 8)));
      i += 2;
    }
  }
  return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 256) return -1;  // no name of either form is half as long
  const std::wstring name = NameOf(data, size);
  if (InstallerLaunch::IsDownloadFolderName(name) != IsDownloadFolderNameOracle(name)) std::abort();
  return 0;
}
