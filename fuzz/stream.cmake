quorvan_fuzz_target(fuzz_stream_packets ${CMAKE_CURRENT_LIST_DIR}/stream/fuzz_stream_packets.cpp quorvan_stream)
quorvan_fuzz_target(fuzz_item_file ${CMAKE_CURRENT_LIST_DIR}/stream/fuzz_item_file.cpp quorvan_stream)
