# Writes the C++ source that embeds the built-in authorities' DER certificates, in the
# order given: cmake "-DDERS=primary.der;backup.der" -DOUT=out.cpp -P EmbedCa.cmake
if(NOT DERS)
  message(FATAL_ERROR "no trusted CA certificate given")
endif()
set(arrays "")
set(entries "")
set(index 0)
foreach(der IN LISTS DERS)
  if(NOT EXISTS "${der}")
    message(FATAL_ERROR "trusted CA certificate not found: ${der}")
  endif()
  file(READ "${der}" ca_hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," ca_bytes "${ca_hex}")
  string(APPEND arrays "// ${der}\nconst unsigned char kAuthority${index}[] = {${ca_bytes}};\n")
  string(APPEND entries "{kAuthority${index}, sizeof kAuthority${index}}, ")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE "${OUT}.tmp" "// Generated from the built-in authorities' certificates.
#include \"security/trusted_ca.h\"

namespace {
${arrays}const TrustedAuthority kAuthorities[] = {${entries}};
}

const TrustedAuthority* TrustedAuthorities() { return kAuthorities; }
size_t TrustedAuthorityCount() { return sizeof kAuthorities / sizeof kAuthorities[0]; }
")
file(RENAME "${OUT}.tmp" "${OUT}")
