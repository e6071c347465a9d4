#pragma once

#include <cstddef>
#include <cstdint>

#include "log/install_log.h"

// What every message code the program writes to the install log means: one row per
// code, with the level it is written at and what follows the code in the message.
// The administrator's companion decodes the log with it, and a host test makes sure
// every code the program's modules write has a row here.
namespace LogCodes {

// What follows the code (after one blank) in a message.
enum class Detail {
  None,          // nothing
  WindowsError,  // a Windows error code (or HRESULT) as a signed decimal number
  Number,        // another number (a control code)
  Text,          // a text: a request path, a host name
};

struct Meaning {
  int code;
  LogLevel level;
  Detail detail;
  const wchar_t* text;  // a short phrase, lower case, no full stop
};

// The row of code, or nullptr when the program writes no such code.
const Meaning* Find(int code);

// Every row, ordered by code.
const Meaning* All(size_t& count);

// What a Windows error means when the package check gave it (the detail of 1217, and
// of the cycle's entry for the variant whose installer failed): the rule of the check
// that refused the package, named in this system's terms (the platform has no text for
// most of them under Wine, and a generic one on Windows). nullptr for any other error.
const wchar_t* PackageCheckError(uint32_t error);

}  // namespace LogCodes
