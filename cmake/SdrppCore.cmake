# The SDR++ core library the plug-in links against, from an SDR++ source tree:
#   SDRPP_SOURCE_DIR    the tree (its core/src headers are the plug-in's view of the host)
#   SDRPP_CORE_LIBRARY  an already built libsdrpp_core.so of that tree; unset: build the core here
# Either way the result is the target sdrpp_core, whose headers count as system headers.

if(NOT EXISTS ${SDRPP_SOURCE_DIR}/core/src/module.h)
  message(FATAL_ERROR "SDRPP_SOURCE_DIR=${SDRPP_SOURCE_DIR} holds no SDR++ core (core/src/module.h)")
endif()

set(SDRPP_CORE_LIBRARY "" CACHE FILEPATH "A built libsdrpp_core.so of SDRPP_SOURCE_DIR (empty: build the core)")

if(SDRPP_CORE_LIBRARY)
  if(WIN32)
    # SDR++'s Windows builds ship sdrpp_core.dll without the import library a link needs.
    message(FATAL_ERROR "SDRPP_CORE_LIBRARY is for Linux; on Windows the core is built from SDRPP_SOURCE_DIR")
  endif()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(SDRPP_VOLK REQUIRED IMPORTED_TARGET volk)
  add_library(sdrpp_core SHARED IMPORTED GLOBAL)
  set_target_properties(sdrpp_core PROPERTIES
    IMPORTED_LOCATION ${SDRPP_CORE_LIBRARY}
    IMPORTED_NO_SONAME FALSE
    INTERFACE_INCLUDE_DIRECTORIES "${SDRPP_SOURCE_DIR}/core/src;${SDRPP_SOURCE_DIR}/core/src/imgui"
    INTERFACE_LINK_LIBRARIES PkgConfig::SDRPP_VOLK)
  if(QUORVAN_SANITIZE)
    # As for a core built here (below).
    set_target_properties(sdrpp_core PROPERTIES INTERFACE_COMPILE_OPTIONS -fno-sanitize=enum,bool)
  endif()
  return()
endif()

# The options SDR++'s own top-level file sets for its core, unoptimised to build quickly: the
# plug-in only links against it (inside SDR++ the host's own core runs).
if(MSVC)
  set(SDRPP_COMPILER_FLAGS /Od /std:c++17 /EHsc)
else()
  set(SDRPP_COMPILER_FLAGS -O0 -std=c++17)
endif()
set(OPT_BACKEND_GLFW ON CACHE BOOL "" FORCE)
set(USE_INTERNAL_LIBCORRECT ON CACHE BOOL "" FORCE)
add_subdirectory(${SDRPP_SOURCE_DIR}/core ${CMAKE_BINARY_DIR}/sdrpp_core EXCLUDE_FROM_ALL)

# The core's big headers cost most of its build time; precompiled once, they save about half.
target_precompile_headers(sdrpp_core PRIVATE
  <json.hpp> <regex> <string> <vector> <map> <mutex> <thread> <functional>)

# The host's own undefined behaviour is not ours to fix: in the sanitizer build the core is
# checked by AddressSanitizer alone (its server writes doubles unaligned, for one). Its draw
# list's elements carry fields it never sets, and copying one loads an invalid enum or bool
# wherever that happens, so code built against its headers skips those two checks.
if(QUORVAN_SANITIZE)
  target_compile_options(sdrpp_core PRIVATE -fno-sanitize=undefined)
  target_compile_options(sdrpp_core INTERFACE -fno-sanitize=enum,bool)
endif()

# The host's headers are not ours to warn about.
get_target_property(sdrpp_core_includes sdrpp_core INTERFACE_INCLUDE_DIRECTORIES)
set_target_properties(sdrpp_core PROPERTIES INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${sdrpp_core_includes}")
