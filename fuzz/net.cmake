# Parsers of what servers and users send: links, HTTP responses, WebSocket frames, certificates.
quorvan_fuzz_target(fuzz_server_link ${CMAKE_CURRENT_SOURCE_DIR}/net/fuzz_server_link.cpp quorvan_net)
quorvan_fuzz_target(fuzz_http_response ${CMAKE_CURRENT_SOURCE_DIR}/net/fuzz_http_response.cpp quorvan_net)
quorvan_fuzz_target(fuzz_ws_frames ${CMAKE_CURRENT_SOURCE_DIR}/net/fuzz_ws_frames.cpp quorvan_net)
quorvan_fuzz_target(fuzz_certificate_names ${CMAKE_CURRENT_SOURCE_DIR}/net/fuzz_certificate_names.cpp quorvan_net)
