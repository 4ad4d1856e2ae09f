# For users with the network: SDR++ fetched at the tag or commit they run (SDR++ installs no
# headers, and the plug-in must be built against the very SDR++ that loads it). The fetched
# tree then serves as SDRPP_SOURCE_DIR.
option(SDRPP_FETCH "Fetch SDR++ at SDRPP_FETCH_TAG and build the plug-in against it" OFF)
set(SDRPP_FETCH_REPOSITORY "https://github.com/AlexandreRouma/SDRPlusPlus" CACHE STRING
  "Git repository SDRPP_FETCH takes SDR++ from")
set(SDRPP_FETCH_TAG "" CACHE STRING "Tag, branch or commit of SDR++ for SDRPP_FETCH (that of the SDR++ you run)")

if(SDRPP_FETCH)
  if(NOT SDRPP_FETCH_TAG)
    message(FATAL_ERROR "SDRPP_FETCH needs SDRPP_FETCH_TAG: the tag or commit of the SDR++ that will load the plug-in")
  endif()
  if(SDRPP_SOURCE_DIR)
    message(FATAL_ERROR "Give either SDRPP_SOURCE_DIR or SDRPP_FETCH, not both")
  endif()
  include(FetchContent)
  # A bare commit cannot be cloned shallowly.
  if(SDRPP_FETCH_TAG MATCHES "^[0-9a-fA-F]+$")
    set(shallow FALSE)
  else()
    set(shallow TRUE)
  endif()
  # SOURCE_SUBDIR names no CMakeLists.txt: the tree is only downloaded, not added to the build.
  FetchContent_Declare(sdrpp
    GIT_REPOSITORY ${SDRPP_FETCH_REPOSITORY}
    GIT_TAG ${SDRPP_FETCH_TAG}
    GIT_SHALLOW ${shallow}
    SOURCE_SUBDIR quorvan-download-only)
  FetchContent_MakeAvailable(sdrpp)
  set(SDRPP_SOURCE_DIR ${sdrpp_SOURCE_DIR})
  message(STATUS "SDR++ ${SDRPP_FETCH_TAG} fetched into ${SDRPP_SOURCE_DIR}")
endif()
