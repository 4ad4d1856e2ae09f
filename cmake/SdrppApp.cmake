# The SDR++ application (`sdrpp`) from the tree in SDRPP_SOURCE_DIR: its one source file
# around the core, linked as SDR++'s own top-level file links it, placed at the top of the
# build directory. The host tests run it in server mode; the demo runs it with its window.
# Include after SdrppCore.
if(NOT TARGET sdrpp)
  add_executable(sdrpp ${SDRPP_SOURCE_DIR}/src/main.cpp)
  target_link_libraries(sdrpp PRIVATE sdrpp_core Threads::Threads)
  set_target_properties(sdrpp PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endif()
