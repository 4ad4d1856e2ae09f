# The host-flavour lookup needs no SDR++ headers, so it is built and tested without a host too.
if(NOT TARGET quorvan_host_symbols)
  add_library(quorvan_host_symbols STATIC ${CMAKE_CURRENT_LIST_DIR}/host_symbols.cpp)
  target_include_directories(quorvan_host_symbols PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
  target_link_libraries(quorvan_host_symbols PUBLIC ${CMAKE_DL_LIBS})
  quorvan_warnings(quorvan_host_symbols)
endif()
