# Calls of a whole core on the real user agent: sipp peers, and two cores calling each other.
halvero_add_test(NAME calls_scenario_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/calls_scenario_test.cpp ${CMAKE_CURRENT_LIST_DIR}/sipp_process.cpp
  LIBS halvero_api halvero_sip halvero_test_support
  LABELS unit threads)
target_compile_definitions(calls_scenario_test PRIVATE
  HALVERO_SIP_SCENARIOS="${CMAKE_CURRENT_LIST_DIR}/scenarios")

# INVITEs with Replaces from a hand-played peer.
halvero_add_test(NAME calls_replaces_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/calls_replaces_test.cpp ${CMAKE_CURRENT_LIST_DIR}/sipp_process.cpp
  LIBS halvero_api halvero_sip halvero_test_support
  LABELS unit threads)
target_compile_definitions(calls_replaces_test PRIVATE
  HALVERO_SIP_SCENARIOS="${CMAKE_CURRENT_LIST_DIR}/scenarios")
