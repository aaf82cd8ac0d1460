# The authorities the launcher trusts for the service host (HTTPS API and feeds). A bundle
# named here wins; otherwise a release build trusts the system's CA store and a development
# build trusts only a development CA made once in the build folder, beside the development
# signing key, together with a certificate for the loopback demo service that it signs. Only
# a development build also carries that certificate, which its web view accepts from the
# service host alone (the web view has no way to add an authority).
set(DUSKMERE_SERVICE_CA_BUNDLE "" CACHE FILEPATH
    "PEM bundle of the CAs the service host must chain to; empty: system store (release) or development CA")

set(DUSKMERE_SERVICE_TLS_DIR ${CMAKE_BINARY_DIR}/keys)
set(DUSKMERE_DEV_SERVICE_CA_FILE ${DUSKMERE_SERVICE_TLS_DIR}/dev_service_ca.pem)
set(DUSKMERE_DEV_SERVICE_CERT_FILE ${DUSKMERE_SERVICE_TLS_DIR}/dev_service_cert.pem)
set(DUSKMERE_DEV_SERVICE_KEY_FILE ${DUSKMERE_SERVICE_TLS_DIR}/dev_service_key.pem)

function(duskmere_openssl)
  execute_process(COMMAND ${OPENSSL_COMMAND} ${ARGN} RESULT_VARIABLE result OUTPUT_QUIET
                  ERROR_VARIABLE error)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "openssl ${ARGV0} failed: ${error}")
  endif()
endfunction()

set(DUSKMERE_DEV_SERVICE_CERT_PEM "")
if(DUSKMERE_SERVICE_CA_BUNDLE)
  file(READ ${DUSKMERE_SERVICE_CA_BUNDLE} DUSKMERE_SERVICE_TRUST_PEM)
  if(NOT DUSKMERE_SERVICE_TRUST_PEM MATCHES "-----BEGIN CERTIFICATE-----")
    message(FATAL_ERROR "${DUSKMERE_SERVICE_CA_BUNDLE} holds no PEM certificate")
  endif()
elseif(DUSKMERE_RELEASE_PUBLIC_KEY)
  set(DUSKMERE_SERVICE_TRUST_PEM "")
else()
  find_program(OPENSSL_COMMAND openssl REQUIRED)
  if(NOT EXISTS ${DUSKMERE_DEV_SERVICE_CA_FILE} OR NOT EXISTS ${DUSKMERE_DEV_SERVICE_CERT_FILE}
     OR NOT EXISTS ${DUSKMERE_DEV_SERVICE_KEY_FILE})
    file(MAKE_DIRECTORY ${DUSKMERE_SERVICE_TLS_DIR})
    set(ca_key ${DUSKMERE_SERVICE_TLS_DIR}/dev_service_ca_key.pem)
    set(request ${DUSKMERE_SERVICE_TLS_DIR}/dev_service.csr)
    set(extensions ${DUSKMERE_SERVICE_TLS_DIR}/dev_service.ext)
    duskmere_openssl(req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes
      -keyout ${ca_key} -out ${DUSKMERE_DEV_SERVICE_CA_FILE} -days 3650
      -subj "/CN=Duskmere development CA"
      -addext "basicConstraints=critical,CA:TRUE"
      -addext "keyUsage=critical,keyCertSign,cRLSign")
    duskmere_openssl(req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes
      -keyout ${DUSKMERE_DEV_SERVICE_KEY_FILE} -out ${request} -subj "/CN=localhost")
    file(WRITE ${extensions}
      "basicConstraints=critical,CA:FALSE\n"
      "keyUsage=critical,digitalSignature\n"
      "extendedKeyUsage=serverAuth\n"
      "subjectAltName=IP:127.0.0.1,DNS:localhost\n")
    string(RANDOM LENGTH 12 ALPHABET 0123456789 serial)
    duskmere_openssl(x509 -req -in ${request} -CA ${DUSKMERE_DEV_SERVICE_CA_FILE}
      -CAkey ${ca_key} -set_serial 1${serial} -days 825 -sha256 -extfile ${extensions}
      -out ${DUSKMERE_DEV_SERVICE_CERT_FILE})
    file(REMOVE ${request} ${extensions})
  endif()
  file(READ ${DUSKMERE_DEV_SERVICE_CA_FILE} DUSKMERE_SERVICE_TRUST_PEM)
  file(READ ${DUSKMERE_DEV_SERVICE_CERT_FILE} DUSKMERE_DEV_SERVICE_CERT_PEM)
endif()
