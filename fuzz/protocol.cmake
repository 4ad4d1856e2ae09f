# Every protocol text from a server goes through the JSON reader.
quorvan_fuzz_target(fuzz_json_document ${CMAKE_CURRENT_SOURCE_DIR}/protocol/fuzz_json_document.cpp quorvan_protocol)
