# The certificate authorities that installer packages and the tree manifest must be signed
# under, embedded as DER. PLUVO_TRUSTED_CA lists one or more DER files, in the order they
# are tried ("primary.der;backup.der": a primary and a backup, so that the primary can be
# replaced without a program that trusts nothing).
# Without PLUVO_TRUSTED_CA a development CA is made here; its key never leaves the build tree.
# It is a package and manifest authority only: its extended key usage limits everything
# below it to code signing and the project's manifest signing, so no TLS server
# certificate can chain to it (the tests' HTTPS servers have an authority of their own,
# cmake/TlsTestCa.cmake). A build folder whose ca/ was made before the manifest signing
# usage was added keeps its old CA, under which no manifest signer chains; remove ca/
# (and configure again) to make a new one.
set(PLUVO_MANIFEST_SIGNING_OID "1.3.6.1.4.1.60313.1.1")  # security/certificate_policy.h
set(PLUVO_CA_DIR ${CMAKE_BINARY_DIR}/ca)
if(PLUVO_TRUSTED_CA)
  set(PLUVO_CA_DERS ${PLUVO_TRUSTED_CA})
else()
  find_program(OPENSSL_EXECUTABLE openssl REQUIRED)
  set(PLUVO_CA_DERS ${PLUVO_CA_DIR}/ca.der)
  if(NOT EXISTS ${PLUVO_CA_DERS})
    file(MAKE_DIRECTORY ${PLUVO_CA_DIR})
    execute_process(
      COMMAND ${OPENSSL_EXECUTABLE} req -x509 -newkey rsa:2048 -sha256 -nodes -days 3650
              -subj "/O=Pluvo Player Development/CN=Pluvo Player Development CA"
              -addext "basicConstraints=critical,CA:TRUE"
              -addext "keyUsage=critical,keyCertSign,cRLSign"
              -addext "extendedKeyUsage=codeSigning,${PLUVO_MANIFEST_SIGNING_OID}"
              -keyout ${PLUVO_CA_DIR}/ca.key -out ${PLUVO_CA_DIR}/ca.pem
      RESULT_VARIABLE ca_rc OUTPUT_QUIET ERROR_QUIET)
    if(NOT ca_rc EQUAL 0)
      message(FATAL_ERROR "openssl could not make the development CA")
    endif()
    execute_process(COMMAND ${OPENSSL_EXECUTABLE} x509 -in ${PLUVO_CA_DIR}/ca.pem -outform DER
                            -out ${PLUVO_CA_DERS} RESULT_VARIABLE ca_rc)
    if(NOT ca_rc EQUAL 0)
      message(FATAL_ERROR "openssl could not write the development CA as DER")
    endif()
  endif()
endif()
foreach(ca_der IN LISTS PLUVO_CA_DERS)
  if(NOT EXISTS ${ca_der})
    message(FATAL_ERROR "PLUVO_TRUSTED_CA names a missing file: ${ca_der}")
  endif()
endforeach()

# Made at build time from the files themselves, so that a replaced certificate is embedded
# by the next build without configuring again. The list reaches the script as one
# argument.
string(REPLACE ";" "$<SEMICOLON>" ca_ders_argument "${PLUVO_CA_DERS}")
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/generated/trusted_ca_data.cpp
  COMMAND ${CMAKE_COMMAND} "-DDERS=${ca_ders_argument}" -DOUT=${CMAKE_BINARY_DIR}/generated/trusted_ca_data.cpp
          -P ${CMAKE_SOURCE_DIR}/cmake/EmbedCa.cmake
  DEPENDS ${PLUVO_CA_DERS} ${CMAKE_SOURCE_DIR}/cmake/EmbedCa.cmake
  COMMENT "Embedding the trusted CAs ${PLUVO_CA_DERS}"
  VERBATIM)
