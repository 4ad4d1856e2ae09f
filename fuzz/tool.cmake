# What a user types into the stream command while it runs (the tool itself is not built here).
set(QUORVAN_TOOL_DIR ${CMAKE_CURRENT_LIST_DIR}/../tools/quorvan-net)
quorvan_fuzz_target(fuzz_control_lines ${CMAKE_CURRENT_LIST_DIR}/tool/fuzz_control_lines.cpp quorvan_protocol)
target_sources(fuzz_control_lines PRIVATE
  ${QUORVAN_TOOL_DIR}/stream_command/stream_control.cpp ${QUORVAN_TOOL_DIR}/args/number_text.cpp
  ${QUORVAN_TOOL_DIR}/json_writer.cpp)
target_include_directories(fuzz_control_lines PRIVATE ${QUORVAN_TOOL_DIR})
