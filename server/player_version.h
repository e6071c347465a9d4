#pragma once

#include <cstdint>
#include <string>

#include "server/player_type.h"

// A four-part player version. The zero version (all four numbers 0) means absent or not
// installed. text is the dotted form exactly as a server document wrote it (at most
// kMaxTextLength UTF-16 units), empty for versions that did not come from a document.
struct PlayerVersion {
  static constexpr size_t kMaxTextLength = 31;

  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t buildMajor = 0;
  uint32_t buildMinor = 0;
  std::wstring text;

  [[nodiscard]] bool IsZero() const { return major == 0 && minor == 0 && buildMajor == 0 && buildMinor == 0; }

  // Reads a dotted version from zero-terminated UTF-8 text. Fails, leaving version
  // untouched, unless the text holds at least three "." characters, and when the text's
  // UTF-16 form is longer than kMaxTextLength (it is never cut short). Each number is
  // the leading decimal integer, by the rules of atoi (leading white space, an optional
  // sign, digits; none gives 0; beyond the 32-bit signed range the nearest limit), of
  // the text and of the text after the first, second and third "."; a negative number
  // keeps its 32-bit pattern. Anything after the fourth number is ignored. text becomes
  // the whole input, or stays empty when the input is not valid UTF-8.
  [[nodiscard]] static bool Parse(const char* text, PlayerVersion& version);

  // -1, 0 or +1 by major, minor, buildMajor, buildMinor as unsigned numbers; text is
  // not compared.
  static int Compare(const PlayerVersion& a, const PlayerVersion& b);

  // The four numbers in decimal joined by ".", such as "11.2.202.233" (text is not
  // used): how a version read from the registry is shown.
  std::wstring Dotted() const;
};
