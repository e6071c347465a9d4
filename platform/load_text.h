#pragma once

#include <string>

// The executable's string resource `id` in the language the system's resource lookup
// picks, or "MISSING LOCALIZATION" when there is no text for it.
std::wstring LoadText(unsigned int id);
