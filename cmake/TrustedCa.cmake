# The certificate authority that installer packages must be signed by, embedded as DER.
# Without PLUVO_TRUSTED_CA a development CA is made here; its key never leaves the build tree.
set(PLUVO_CA_DIR ${CMAKE_BINARY_DIR}/ca)
if(PLUVO_TRUSTED_CA)
  set(PLUVO_CA_DER ${PLUVO_TRUSTED_CA})
else()
  find_program(OPENSSL_EXECUTABLE openssl REQUIRED)
  set(PLUVO_CA_DER ${PLUVO_CA_DIR}/ca.der)
  if(NOT EXISTS ${PLUVO_CA_DER})
    file(MAKE_DIRECTORY ${PLUVO_CA_DIR})
    execute_process(
      COMMAND ${OPENSSL_EXECUTABLE} req -x509 -newkey rsa:2048 -sha256 -nodes -days 3650
              -subj "/O=Pluvo Player Development/CN=Pluvo Player Development CA"
              -addext "basicConstraints=critical,CA:TRUE"
              -addext "keyUsage=critical,keyCertSign,cRLSign,digitalSignature"
              -keyout ${PLUVO_CA_DIR}/ca.key -out ${PLUVO_CA_DIR}/ca.pem
      RESULT_VARIABLE ca_rc OUTPUT_QUIET ERROR_QUIET)
    if(NOT ca_rc EQUAL 0)
      message(FATAL_ERROR "openssl could not make the development CA")
    endif()
    execute_process(COMMAND ${OPENSSL_EXECUTABLE} x509 -in ${PLUVO_CA_DIR}/ca.pem -outform DER
                            -out ${PLUVO_CA_DER} RESULT_VARIABLE ca_rc)
    if(NOT ca_rc EQUAL 0)
      message(FATAL_ERROR "openssl could not write the development CA as DER")
    endif()
  endif()
endif()
if(NOT EXISTS ${PLUVO_CA_DER})
  message(FATAL_ERROR "PLUVO_TRUSTED_CA names a missing file: ${PLUVO_CA_DER}")
endif()

file(READ ${PLUVO_CA_DER} ca_hex HEX)
string(LENGTH "${ca_hex}" ca_hex_len)
math(EXPR PLUVO_CA_LENGTH "${ca_hex_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," ca_bytes "${ca_hex}")
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/trusted_ca_data.cpp CONTENT
"// Generated from ${PLUVO_CA_DER}.
#include \"security/trusted_ca.h\"

namespace {
const unsigned char kTrustedCa[] = {${ca_bytes}};
}

const unsigned char* TrustedCaData() { return kTrustedCa; }
unsigned long TrustedCaLength() { return sizeof kTrustedCa; }
")
