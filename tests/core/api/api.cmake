# The core's C interface, facade, event records, lines and STUN client.
halvero_add_test(NAME sip_callback_command_test SOURCES sip_callback_command_test.cpp
  LIBS halvero_sip halvero_api LABELS unit)
halvero_add_test(NAME rtp_port_plan_test SOURCES rtp_port_plan_test.cpp
  LIBS halvero_api LABELS unit)
halvero_add_test(NAME stun_client_test SOURCES stun_client_test.cpp
  LIBS halvero_api halvero_test_support LABELS "unit;threads")
halvero_add_test(NAME halvero_core_lifecycle_test SOURCES halvero_core_lifecycle_test.cpp
  LIBS halvero_api halvero_test_support LABELS "unit;threads")
halvero_add_test(NAME halvero_core_lines_test SOURCES halvero_core_lines_test.cpp
  LIBS halvero_api halvero_test_support LABELS "unit;threads")
# The C functions linked in statically, so a live handle can run on the fakes.
halvero_add_test(NAME c_interface_test
  SOURCES c_interface_test.cpp ${PROJECT_SOURCE_DIR}/core/api/c_interface.cpp
  LIBS halvero_api halvero_test_support LABELS "unit;threads")

string(REPLACE ";" "," export_names "${HALVERO_EXPORT_NAMES}")
halvero_add_test(NAME core_library_exports_test SOURCES exports_test.cpp
  LIBS ${CMAKE_DL_LIBS} LABELS unit)
add_dependencies(core_library_exports_test halverocore)
target_compile_definitions(core_library_exports_test PRIVATE
  HALVERO_CORE_LIBRARY="$<TARGET_FILE:halverocore>" HALVERO_EXPORT_NAMES="${export_names}")

halvero_add_fuzzer(NAME stun_response_fuzzer SOURCES stun_response_fuzzer.cpp LIBS halvero_api)
halvero_add_test(NAME halvero_core_events_test SOURCES halvero_core_events_test.cpp
  LIBS halvero_api halvero_test_support LABELS "unit;threads")
halvero_add_test(NAME halvero_core_settings_test SOURCES halvero_core_settings_test.cpp
  LIBS halvero_api halvero_test_support LABELS "unit;threads")

# The generator of export tables, run in script mode on tables of its own.
add_test(NAME export_generator_test COMMAND ${CMAKE_COMMAND}
  -DGENERATOR=${PROJECT_SOURCE_DIR}/cmake/HalveroExports.cmake
  -DTABLES=${CMAKE_CURRENT_SOURCE_DIR}/export_tables
  -DWORK=${CMAKE_CURRENT_BINARY_DIR}/export_generator
  -P ${CMAKE_CURRENT_SOURCE_DIR}/export_tables/check_generator.cmake)
set_tests_properties(export_generator_test PROPERTIES LABELS unit TIMEOUT 60)
halvero_add_test(NAME av_log_route_test SOURCES av_log_route_test.cpp
  LIBS halvero_api halvero_test_support LABELS unit)
