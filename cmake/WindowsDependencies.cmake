# The libraries of the Windows build as imported targets with the names the Linux build's
# finders give them: libcurl, OpenSSL and ISA-L from scripts/build-windows-deps.sh (static,
# in the prefixes DUSKMERE_WINDOWS_DEPS lists), zlib from Debian's mingw-w64 package, and
# nlohmann/json's headers from Debian's package, which fit every target.
if(NOT DUSKMERE_WINDOWS_DEPS)
  message(FATAL_ERROR "DUSKMERE_WINDOWS_DEPS is empty: run scripts/build-windows-deps.sh and pass "
                      "the prefixes it prints (scripts/build-windows.sh does both)")
endif()

function(duskmere_windows_library target header library)
  find_path(${target}_include ${header} PATHS ${DUSKMERE_WINDOWS_DEPS} PATH_SUFFIXES include NO_CACHE
            NO_DEFAULT_PATH)
  find_library(${target}_library ${library} PATHS ${DUSKMERE_WINDOWS_DEPS} PATH_SUFFIXES lib NO_CACHE
               NO_DEFAULT_PATH)
  if(NOT ${target}_include OR NOT ${target}_library)
    message(FATAL_ERROR "${library} not found in ${DUSKMERE_WINDOWS_DEPS}")
  endif()
  add_library(${target} STATIC IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES IMPORTED_LOCATION ${${target}_library}
                                             INTERFACE_INCLUDE_DIRECTORIES ${${target}_include}
                                             INTERFACE_LINK_LIBRARIES "${ARGN}")
endfunction()

# The static archive: its import library would put zlib1.dll beside each program.
find_library(ZLIB_LIBRARY NAMES libz.a NO_DEFAULT_PATH PATHS /usr/i686-w64-mingw32/lib)
find_package(ZLIB REQUIRED)
find_package(Threads REQUIRED)
duskmere_windows_library(OpenSSL::Crypto openssl/evp.h libcrypto.a ws2_32 crypt32 bcrypt user32
                         advapi32)
duskmere_windows_library(OpenSSL::SSL openssl/ssl.h libssl.a OpenSSL::Crypto)
duskmere_windows_library(CURL::libcurl curl/curl.h libcurl.a OpenSSL::SSL ZLIB::ZLIB ws2_32
                         crypt32 bcrypt wldap32 iphlpapi)
set_property(TARGET CURL::libcurl APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB)
duskmere_windows_library(PkgConfig::ISAL isa-l/igzip_lib.h libisal.a)

# Only the json headers: the host's include folder holds other libraries' Linux headers.
set(json_include ${CMAKE_BINARY_DIR}/nlohmann-json-include)
if(NOT EXISTS /usr/include/nlohmann/json.hpp)
  message(FATAL_ERROR "nlohmann/json.hpp not found: install nlohmann-json3-dev")
endif()
file(MAKE_DIRECTORY ${json_include})
file(CREATE_LINK /usr/include/nlohmann ${json_include}/nlohmann SYMBOLIC)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
                      INTERFACE_INCLUDE_DIRECTORIES ${json_include})
