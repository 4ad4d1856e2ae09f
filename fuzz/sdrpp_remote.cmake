# What SDR++'s server sends its remote user (the host tests' client): packets, draw lists,
# baseband. Plain C++, so built here without SDR++.
set(SDRPP_REMOTE_DIR ${CMAKE_CURRENT_LIST_DIR}/../tests/host_server/support)
quorvan_fuzz_target(fuzz_sdrpp_server_packets ${CMAKE_CURRENT_LIST_DIR}/sdrpp_remote/fuzz_sdrpp_server_packets.cpp)
target_sources(fuzz_sdrpp_server_packets PRIVATE ${SDRPP_REMOTE_DIR}/sdrpp_wire.cpp ${SDRPP_REMOTE_DIR}/menu_widgets.cpp)
target_include_directories(fuzz_sdrpp_server_packets PRIVATE ${SDRPP_REMOTE_DIR})
