#include "platform/load_text.h"

#include "platform/system_calls.h"
#include "platform/win.h"

std::wstring LoadText(unsigned int id) {
  // A buffer length of 0 asks for a read-only pointer into the string table itself.
  const wchar_t* text = nullptr;
  const int length = Loaded::LoadStringW(GetModuleHandleW(nullptr), id, reinterpret_cast<LPWSTR>(&text), 0);
  if (length <= 0 || !text) return L"MISSING LOCALIZATION";
  return std::wstring(text, static_cast<size_t>(length));
}
