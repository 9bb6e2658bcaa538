# Instant messages, INFO tones and presence: documents, sipp peers, kamailio, baresip
# and sipsak.
halvero_add_test(NAME pidf_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pidf_test.cpp
  LIBS halvero_sip
  LABELS unit)

halvero_add_fuzzer(NAME pidf_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pidf_fuzz.cpp ${PROJECT_SOURCE_DIR}/core/sip/pidf.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/pidf_fuzz)

# A whole core against sipp peers.
halvero_add_test(NAME messages_scenario_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/messages_scenario_test.cpp ${CMAKE_CURRENT_LIST_DIR}/sipp_process.cpp ${PROJECT_SOURCE_DIR}/tests/support/peer_process.cpp
  LIBS halvero_api halvero_sip halvero_test_support
  LABELS unit threads)
target_compile_definitions(messages_scenario_test PRIVATE
  HALVERO_SIP_SCENARIOS="${CMAKE_CURRENT_LIST_DIR}/scenarios")

# The core's own answer to a decision the host takes too long over (about 20 s).
halvero_add_test(NAME presence_pending_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/presence_pending_test.cpp ${CMAKE_CURRENT_LIST_DIR}/sipp_process.cpp ${PROJECT_SOURCE_DIR}/tests/support/peer_process.cpp
  LIBS halvero_api halvero_sip halvero_test_support
  LABELS unit slow
  TIMEOUT 120)
target_compile_definitions(presence_pending_test PRIVATE
  HALVERO_SIP_SCENARIOS="${CMAKE_CURRENT_LIST_DIR}/scenarios")

# The second core of the kamailio test, a process of its own so that it can run inside
# another network namespace.
add_executable(message_peer ${CMAKE_CURRENT_LIST_DIR}/message_peer_main.cpp ${CMAKE_CURRENT_LIST_DIR}/sipp_process.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/peer_process.cpp)
target_link_libraries(message_peer PRIVATE halverocore Threads::Threads)
target_include_directories(message_peer PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
target_compile_definitions(message_peer PRIVATE HALVERO_SIP_SCENARIOS="${CMAKE_CURRENT_LIST_DIR}/scenarios")

# Independent peers: kamailio between two cores (the second in a network namespace),
# sipsak, baresip.
halvero_add_test(NAME messages_peers_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/messages_peers_test.cpp ${CMAKE_CURRENT_LIST_DIR}/kamailio_process.cpp ${CMAKE_CURRENT_LIST_DIR}/test_certificates.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sipp_process.cpp
  LIBS halvero_api halvero_sip halvero_test_support
  LABELS unit threads
  TIMEOUT 120)
target_compile_definitions(messages_peers_test PRIVATE
  HALVERO_SIP_SCENARIOS="${CMAKE_CURRENT_LIST_DIR}/scenarios"
  HALVERO_KAMAILIO_CONFIG="${CMAKE_CURRENT_LIST_DIR}/kamailio"
  HALVERO_MESSAGE_PEER="$<TARGET_FILE:message_peer>")
add_dependencies(messages_peers_test message_peer)
