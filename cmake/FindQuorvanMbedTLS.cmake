# Provides the imported target QuorvanMbedTLS::mbedtls (tls + x509 + crypto).
# With QUORVAN_MBEDTLS_PREFIX set, uses the CMake package of an mbedTLS 3.x
# installed there; otherwise finds the system's headers and libraries (Debian 12
# ships 2.28 without a CMake package or pkg-config file).
set(QUORVAN_MBEDTLS_PREFIX "" CACHE PATH "Prefix of an mbedTLS 3.x installation to build against")

if(TARGET QuorvanMbedTLS::mbedtls)
  return()
endif()

if(QUORVAN_MBEDTLS_PREFIX)
  # The prefix is a build-machine path, also when cross-compiling into a sysroot.
  find_package(MbedTLS 3 CONFIG REQUIRED PATHS ${QUORVAN_MBEDTLS_PREFIX} NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  add_library(QuorvanMbedTLS::mbedtls INTERFACE IMPORTED)
  target_link_libraries(QuorvanMbedTLS::mbedtls INTERFACE MbedTLS::mbedtls MbedTLS::mbedx509 MbedTLS::mbedcrypto)
  message(STATUS "mbedTLS ${MbedTLS_VERSION} from ${QUORVAN_MBEDTLS_PREFIX}")
  set(QuorvanMbedTLS_FOUND TRUE)
  return()
endif()

find_path(QUORVAN_MBEDTLS_INCLUDE_DIR mbedtls/ssl.h)
find_library(QUORVAN_MBEDTLS_LIBRARY mbedtls)
find_library(QUORVAN_MBEDX509_LIBRARY mbedx509)
find_library(QUORVAN_MBEDCRYPTO_LIBRARY mbedcrypto)

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(QuorvanMbedTLS REQUIRED_VARS
  QUORVAN_MBEDTLS_INCLUDE_DIR QUORVAN_MBEDTLS_LIBRARY QUORVAN_MBEDX509_LIBRARY QUORVAN_MBEDCRYPTO_LIBRARY)

if(QuorvanMbedTLS_FOUND)
  add_library(QuorvanMbedTLS::mbedtls INTERFACE IMPORTED)
  target_include_directories(QuorvanMbedTLS::mbedtls SYSTEM INTERFACE ${QUORVAN_MBEDTLS_INCLUDE_DIR})
  # Link order matters for static libraries: tls needs x509 needs crypto.
  target_link_libraries(QuorvanMbedTLS::mbedtls INTERFACE
    ${QUORVAN_MBEDTLS_LIBRARY} ${QUORVAN_MBEDX509_LIBRARY} ${QUORVAN_MBEDCRYPTO_LIBRARY})
endif()
