# The plug-in's sources compiled, not linked, against an SDR++ tree's headers: for MinGW,
# which cannot link with the MSVC-built SDR++ that Windows users run. Target
# quorvan_net_source_compile_check.
if(NOT EXISTS ${SDRPP_COMPILE_CHECK_DIR}/core/src/module.h)
  message(FATAL_ERROR "SDRPP_COMPILE_CHECK_DIR=${SDRPP_COMPILE_CHECK_DIR} holds no SDR++ core (core/src/module.h)")
endif()

# The headers the host's headers include from its own dependencies, for declarations only:
# VOLK and FFTW as this machine has them, and <Windows.h> by the name SDR++ spells it.
find_path(SDRPP_CHECK_VOLK_DIR volk/volk.h NO_CMAKE_FIND_ROOT_PATH)
find_path(SDRPP_CHECK_FFTW_DIR fftw3.h NO_CMAKE_FIND_ROOT_PATH)
if(NOT SDRPP_CHECK_VOLK_DIR OR NOT SDRPP_CHECK_FFTW_DIR)
  message(FATAL_ERROR "the compile check needs VOLK's and FFTW's headers (libvolk2-dev, libfftw3-dev)")
endif()
set(shim ${CMAKE_BINARY_DIR}/sdrpp_header_shim)
file(MAKE_DIRECTORY ${shim})
file(CREATE_LINK ${SDRPP_CHECK_VOLK_DIR}/volk ${shim}/volk SYMBOLIC)
file(CREATE_LINK ${SDRPP_CHECK_FFTW_DIR}/fftw3.h ${shim}/fftw3.h SYMBOLIC)
if(WIN32)
  file(WRITE ${shim}/Windows.h "#include <windows.h>\n")
endif()

include(${PROJECT_SOURCE_DIR}/module/plugin_sources.cmake)
add_library(quorvan_net_source_compile_check OBJECT ${QUORVAN_PLUGIN_SOURCES})
target_include_directories(quorvan_net_source_compile_check PRIVATE ${PROJECT_SOURCE_DIR})
target_include_directories(quorvan_net_source_compile_check SYSTEM PRIVATE
  ${SDRPP_COMPILE_CHECK_DIR}/core/src ${SDRPP_COMPILE_CHECK_DIR}/core/src/imgui ${shim})
target_link_libraries(quorvan_net_source_compile_check PRIVATE quorvan_ui quorvan_client quorvan_host_symbols)
quorvan_warnings(quorvan_net_source_compile_check)
