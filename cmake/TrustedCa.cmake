# The certificate authority that installer packages must be signed by, embedded as DER.
# Without PLUVO_TRUSTED_CA a development CA is made here; its key never leaves the build tree.
# It is a package authority only: its extended key usage limits everything below it to
# code signing, so no TLS server certificate can chain to it (the tests' HTTPS servers
# have an authority of their own, cmake/TlsTestCa.cmake).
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
              -addext "keyUsage=critical,keyCertSign,cRLSign"
              -addext "extendedKeyUsage=codeSigning"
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

# Made at build time from the file itself, so that a replaced certificate is embedded by
# the next build without configuring again.
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/generated/trusted_ca_data.cpp
  COMMAND ${CMAKE_COMMAND} -DDER=${PLUVO_CA_DER} -DOUT=${CMAKE_BINARY_DIR}/generated/trusted_ca_data.cpp
          -P ${CMAKE_SOURCE_DIR}/cmake/EmbedCa.cmake
  DEPENDS ${PLUVO_CA_DER} ${CMAKE_SOURCE_DIR}/cmake/EmbedCa.cmake
  COMMENT "Embedding the trusted CA ${PLUVO_CA_DER}")
