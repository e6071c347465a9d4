# The authority of the HTTPS server certificates that the Windows tests, the demo, the
# benchmarks and the soak use: trusted in the Root store of their Wine prefixes, never
# built into the program. It issues TLS server certificates only (extended key usage
# serverAuth), so none of its certificates can sign a package, and the package
# authority (TrustedCa.cmake) never issues a TLS certificate. Made once per build tree;
# its key never leaves it.
set(PLUVO_TLS_CA_DIR ${CMAKE_BINARY_DIR}/tls-ca)
set(PLUVO_TLS_CA_DER ${PLUVO_TLS_CA_DIR}/ca.der)
if(NOT EXISTS ${PLUVO_TLS_CA_DER})
  find_program(OPENSSL_EXECUTABLE openssl REQUIRED)
  file(MAKE_DIRECTORY ${PLUVO_TLS_CA_DIR})
  execute_process(
    COMMAND ${OPENSSL_EXECUTABLE} req -x509 -newkey rsa:2048 -sha256 -nodes -days 3650
            -subj "/O=Pluvo Player Development/CN=Pluvo Player Development TLS CA"
            -addext "basicConstraints=critical,CA:TRUE,pathlen:0"
            -addext "keyUsage=critical,keyCertSign,cRLSign"
            -addext "extendedKeyUsage=serverAuth"
            -keyout ${PLUVO_TLS_CA_DIR}/ca.key -out ${PLUVO_TLS_CA_DIR}/ca.pem
    RESULT_VARIABLE tls_ca_rc OUTPUT_QUIET ERROR_QUIET)
  if(NOT tls_ca_rc EQUAL 0)
    message(FATAL_ERROR "openssl could not make the TLS test CA")
  endif()
  execute_process(COMMAND ${OPENSSL_EXECUTABLE} x509 -in ${PLUVO_TLS_CA_DIR}/ca.pem -outform DER
                          -out ${PLUVO_TLS_CA_DER} RESULT_VARIABLE tls_ca_rc)
  if(NOT tls_ca_rc EQUAL 0)
    message(FATAL_ERROR "openssl could not write the TLS test CA as DER")
  endif()
endif()
