# quorvan_sdrpp_plugin(NAME SOURCES...): the plug-in's shared library as SDR++ builds its
# modules: no "lib" prefix, linked to sdrpp_core, installed to lib/sdrpp/plugins.
# Inside an SDR++ tree this goes through SDR++'s own sdrpp_module.cmake (its compiler flags
# and install rule); otherwise a library of the same shape.
function(quorvan_sdrpp_plugin name)
  if(QUORVAN_IN_SDRPP_TREE)
    set(PROJECT_NAME ${name})
    set(SRC ${ARGN})
    include(${SDRPP_MODULE_CMAKE})
    # The host's headers are not ours to warn about (SDR++'s core target does not say so).
    get_target_property(core_includes sdrpp_core INTERFACE_INCLUDE_DIRECTORIES)
    target_include_directories(${name} SYSTEM PRIVATE ${core_includes})
  else()
    add_library(${name} SHARED ${ARGN})
    target_link_libraries(${name} PRIVATE sdrpp_core)
    set_target_properties(${name} PROPERTIES PREFIX "")
    install(TARGETS ${name} LIBRARY DESTINATION lib/sdrpp/plugins RUNTIME DESTINATION lib/sdrpp/plugins)
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT WIN32 AND NOT APPLE)
    # Only the entry points leave the library: nothing of the static libraries it links, and
    # no "unique" symbols, which would make the loader keep it mapped after dlclose.
    target_link_options(${name} PRIVATE LINKER:--exclude-libs,ALL)
    target_compile_options(${name} PRIVATE -fno-gnu-unique)
  endif()
endfunction()
