# A session fed arbitrary server messages between menu requests.
quorvan_fuzz_target(fuzz_session_messages ${CMAKE_CURRENT_SOURCE_DIR}/client/fuzz_session_messages.cpp quorvan_client)
