# The multicast DNS datagrams anyone on the local network can send the browser.
quorvan_fuzz_target(fuzz_mdns_datagrams ${CMAKE_CURRENT_SOURCE_DIR}/discovery/fuzz_mdns_datagrams.cpp quorvan_discovery)
