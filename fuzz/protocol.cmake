# Every protocol text from a server goes through the JSON reader.
quorvan_fuzz_target(fuzz_json_document ${CMAKE_CURRENT_SOURCE_DIR}/protocol/fuzz_json_document.cpp quorvan_protocol)

# Every reader of a server's messages and description, on top of the JSON reader.
if(TARGET quorvan_client)
  quorvan_fuzz_target(fuzz_server_messages ${CMAKE_CURRENT_SOURCE_DIR}/protocol/fuzz_server_messages.cpp quorvan_client)
endif()
