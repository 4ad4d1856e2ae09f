# The plug-in's own sources, for its library and for the compile check against the host's headers.
set(QUORVAN_PLUGIN_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/module_entry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/quorvan_net_source_module.cpp
  ${CMAKE_CURRENT_LIST_DIR}/source_callbacks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/menu_requests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/probe_worker.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sample_sink.cpp
  ${CMAKE_CURRENT_LIST_DIR}/module_settings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/settings_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sdrpp_compat.cpp
  # The menu's panels, drawn through the host's widgets (the rest of the menu is quorvan_ui).
  ${CMAKE_CURRENT_LIST_DIR}/../ui/menu_frame.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../ui/connection_panel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../ui/probe_and_scan.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../ui/selection_panel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../ui/status_panels.cpp
)
