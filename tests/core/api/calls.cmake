# Call handling of the facade: call events, call control, forwarding, hold and DTMF.
halvero_add_test(NAME calls_facade_test SOURCES calls_facade_test.cpp
  LIBS halvero_api halvero_test_support LABELS "unit;threads")
# Two cores on the real agent calling each other; the C functions linked in statically so
# that the cores get recording media adapters.
halvero_add_test(NAME calls_two_cores_test
  SOURCES calls_two_cores_test.cpp ${PROJECT_SOURCE_DIR}/core/api/c_interface.cpp
    ${PROJECT_SOURCE_DIR}/tests/core/sip/sipp_process.cpp ${PROJECT_SOURCE_DIR}/tests/support/peer_process.cpp
  LIBS halvero_api halvero_test_support LABELS "unit;threads")
target_compile_definitions(calls_two_cores_test PRIVATE
  HALVERO_SIP_SCENARIOS="${PROJECT_SOURCE_DIR}/tests/core/sip/scenarios")
