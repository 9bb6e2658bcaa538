# Call transfer: the progress bodies of a REFER, sipp peers as transferor and transferee.
halvero_add_test(NAME sipfrag_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sipfrag_test.cpp
  LIBS halvero_sip
  LABELS unit)

halvero_add_fuzzer(NAME sipfrag_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sipfrag_fuzz.cpp ${PROJECT_SOURCE_DIR}/core/sip/sipfrag.cpp
    ${PROJECT_SOURCE_DIR}/core/sip/pidf.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/sipfrag_fuzz)

halvero_add_test(NAME refer_target_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/refer_target_test.cpp
  LIBS halvero_sip
  LABELS unit)

halvero_add_fuzzer(NAME refer_target_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/refer_target_fuzz.cpp ${PROJECT_SOURCE_DIR}/core/sip/refer_target.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/refer_target_fuzz)

# A whole core against sipp peers.
halvero_add_test(NAME transfer_scenario_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/transfer_scenario_test.cpp ${CMAKE_CURRENT_LIST_DIR}/sipp_process.cpp ${PROJECT_SOURCE_DIR}/tests/support/peer_process.cpp
  LIBS halvero_api halvero_sip halvero_test_support
  LABELS unit threads)
target_compile_definitions(transfer_scenario_test PRIVATE
  HALVERO_SIP_SCENARIOS="${CMAKE_CURRENT_LIST_DIR}/scenarios")

# Three whole cores in one process transferring calls among themselves.
halvero_add_test(NAME transfer_cores_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/transfer_cores_test.cpp ${CMAKE_CURRENT_LIST_DIR}/sipp_process.cpp ${PROJECT_SOURCE_DIR}/tests/support/peer_process.cpp
  LIBS halvero_api halvero_sip halvero_test_support
  LABELS unit threads)
target_compile_definitions(transfer_cores_test PRIVATE
  HALVERO_SIP_SCENARIOS="${CMAKE_CURRENT_LIST_DIR}/scenarios")

# baresip on either side of a transfer, once from a network namespace of its own; the
# cores on the real audio adapter (the C functions linked in statically, as for the
# audio call tests) so that the transferred call is heard.
halvero_add_test(NAME transfer_peers_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/transfer_peers_test.cpp ${CMAKE_CURRENT_LIST_DIR}/sipp_process.cpp
    ${PROJECT_SOURCE_DIR}/core/api/c_interface.cpp
  LIBS halvero_api halvero_sip halvero_test_support
  LABELS unit threads
  TIMEOUT 120)
target_compile_definitions(transfer_peers_test PRIVATE
  HALVERO_SIP_SCENARIOS="${CMAKE_CURRENT_LIST_DIR}/scenarios")

# A REFER never answered: the stack's 32 s transaction time-out.
halvero_add_test(NAME transfer_unanswered_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/transfer_unanswered_test.cpp ${CMAKE_CURRENT_LIST_DIR}/sipp_process.cpp ${PROJECT_SOURCE_DIR}/tests/support/peer_process.cpp
  LIBS halvero_api halvero_sip halvero_test_support
  LABELS unit slow
  TIMEOUT 120)
target_compile_definitions(transfer_unanswered_test PRIVATE
  HALVERO_SIP_SCENARIOS="${CMAKE_CURRENT_LIST_DIR}/scenarios")
