# Writes the C++ source that embeds a DER certificate: cmake -DDER=in.der -DOUT=out.cpp -P EmbedCa.cmake
if(NOT EXISTS "${DER}")
  message(FATAL_ERROR "trusted CA certificate not found: ${DER}")
endif()
file(READ "${DER}" ca_hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," ca_bytes "${ca_hex}")
file(WRITE "${OUT}.tmp" "// Generated from ${DER}.
#include \"security/trusted_ca.h\"

namespace {
const unsigned char kTrustedCa[] = {${ca_bytes}};
}

const unsigned char* TrustedCaData() { return kTrustedCa; }
unsigned long TrustedCaLength() { return sizeof kTrustedCa; }
")
file(RENAME "${OUT}.tmp" "${OUT}")
