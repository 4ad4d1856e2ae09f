# How the SoapySDR module reads a device string. Only SoapySDR's headers are needed (its
# Kwargs is a std::map), so the module's reader is compiled in here; left out without them.
find_path(QUORVAN_SOAPY_INCLUDE_DIR SoapySDR/Types.hpp)
if(QUORVAN_SOAPY_INCLUDE_DIR)
  quorvan_fuzz_target(fuzz_device_options ${CMAKE_CURRENT_LIST_DIR}/soapy/fuzz_device_options.cpp quorvan_client)
  target_sources(fuzz_device_options PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../soapy/device_options.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../soapy/token_refs.cpp)
  target_include_directories(fuzz_device_options PRIVATE ${QUORVAN_SOAPY_INCLUDE_DIR})
else()
  message(STATUS "fuzz: SoapySDR's headers not found, fuzz_device_options left out")
endif()
