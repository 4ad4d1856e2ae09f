# A session fed arbitrary server messages between menu requests.
quorvan_fuzz_target(fuzz_session_messages ${CMAKE_CURRENT_SOURCE_DIR}/client/fuzz_session_messages.cpp quorvan_client)
# Where a description may send the client, against links with and without a token.
quorvan_fuzz_target(fuzz_description_endpoint ${CMAKE_CURRENT_SOURCE_DIR}/client/fuzz_description_endpoint.cpp quorvan_client)
