# Calls between cores in one process on the real audio adapter; the C functions are
# linked in statically so that the cores get engines on paced file devices.
halvero_add_test(NAME audio_calls_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/audio_calls_test.cpp ${PROJECT_SOURCE_DIR}/core/api/c_interface.cpp
    ${PROJECT_SOURCE_DIR}/tests/core/sip/sipp_process.cpp
  LIBS halvero_api halvero_test_support LABELS "unit;threads")
target_compile_definitions(audio_calls_test PRIVATE
  HALVERO_SIP_SCENARIOS="${PROJECT_SOURCE_DIR}/tests/core/sip/scenarios")

# Independent peers (baresip, sipp, ffmpeg) started by the test.
halvero_add_test(NAME audio_peers_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/audio_peers_test.cpp ${PROJECT_SOURCE_DIR}/core/api/c_interface.cpp
    ${PROJECT_SOURCE_DIR}/tests/core/sip/sipp_process.cpp
  LIBS halvero_api halvero_test_support LABELS "unit")
target_compile_definitions(audio_peers_test PRIVATE
  HALVERO_SIP_SCENARIOS="${PROJECT_SOURCE_DIR}/tests/core/sip/scenarios")
