# Run with -P at every build: writes the tool's version header from VERSION (the project's)
# and, when SOURCE_DIR is the top of a git checkout, `git describe`. The header is written
# only when its text changes, so that nothing rebuilds for a build without a new commit.
# Takes VERSION, SOURCE_DIR, GIT_EXECUTABLE (may be empty) and OUTPUT.

set(text "${VERSION}")
if(GIT_EXECUTABLE AND EXISTS "${GIT_EXECUTABLE}")
  execute_process(COMMAND "${GIT_EXECUTABLE}" rev-parse --show-toplevel
    WORKING_DIRECTORY "${SOURCE_DIR}" RESULT_VARIABLE failed
    OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  # Sources unpacked inside some other checkout are no checkout of their own.
  get_filename_component(top "${top}" REALPATH)
  get_filename_component(source "${SOURCE_DIR}" REALPATH)
  if(NOT failed AND top STREQUAL source)
    execute_process(COMMAND "${GIT_EXECUTABLE}" describe --tags --always --dirty
      WORKING_DIRECTORY "${SOURCE_DIR}" RESULT_VARIABLE failed
      OUTPUT_VARIABLE described OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(NOT failed AND NOT described STREQUAL "")
      string(REPLACE "\\" "\\\\" described "${described}")
      string(REPLACE "\"" "\\\"" described "${described}")
      set(text "${VERSION} (${described})")
    endif()
  endif()
endif()

set(content "#pragma once\n\n// Written by cmake/QuorvanToolVersion.cmake at build time.\n#define QUORVAN_NET_VERSION_TEXT \"${text}\"\n")
set(old "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL content)
  file(WRITE "${OUTPUT}" "${content}")
endif()
