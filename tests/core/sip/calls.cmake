# Calls of a whole core on the real user agent: sipp peers, and two cores calling each other.
halvero_add_test(NAME calls_scenario_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/calls_scenario_test.cpp ${CMAKE_CURRENT_LIST_DIR}/sipp_process.cpp ${PROJECT_SOURCE_DIR}/tests/support/peer_process.cpp
  LIBS halvero_api halvero_sip halvero_test_support
  LABELS unit threads)
target_compile_definitions(calls_scenario_test PRIVATE
  HALVERO_SIP_SCENARIOS="${CMAKE_CURRENT_LIST_DIR}/scenarios")

# INVITEs with Replaces from a hand-played peer.
halvero_add_test(NAME calls_replaces_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/calls_replaces_test.cpp ${CMAKE_CURRENT_LIST_DIR}/sipp_process.cpp ${PROJECT_SOURCE_DIR}/tests/support/peer_process.cpp
  LIBS halvero_api halvero_sip halvero_test_support
  LABELS unit threads)
target_compile_definitions(calls_replaces_test PRIVATE
  HALVERO_SIP_SCENARIOS="${CMAKE_CURRENT_LIST_DIR}/scenarios")

# INVITEs nobody answers, left to the stack's 32-second INVITE time-out.
halvero_add_test(NAME calls_timeout_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/calls_timeout_test.cpp ${CMAKE_CURRENT_LIST_DIR}/sipp_process.cpp ${PROJECT_SOURCE_DIR}/tests/support/peer_process.cpp
  LIBS halvero_api halvero_sip halvero_test_support
  LABELS unit slow
  TIMEOUT 120)
target_compile_definitions(calls_timeout_test PRIVATE
  HALVERO_SIP_SCENARIOS="${CMAKE_CURRENT_LIST_DIR}/scenarios")

# Calls against peers on another host (a network namespace of the test's own): STUN
# mapping with a late or silent server, re-INVITEs while the host keeps the core busy,
# refused re-INVITEs of ours, and media that cannot open.
halvero_add_test(NAME calls_remote_media_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/calls_remote_media_test.cpp ${CMAKE_CURRENT_LIST_DIR}/sipp_process.cpp
  LIBS halvero_api halvero_sip halvero_test_support
  LABELS unit threads)
target_compile_definitions(calls_remote_media_test PRIVATE
  HALVERO_SIP_SCENARIOS="${CMAKE_CURRENT_LIST_DIR}/scenarios")

# The host's added and modified headers on every message, read by sipp: on loopback
# over UDP, and over UDP, TCP and TLS (socat in front of sipp) on another host.
halvero_add_test(NAME feature_headers_peer_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/feature_headers_peer_test.cpp ${CMAKE_CURRENT_LIST_DIR}/sipp_process.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sipp_tls_front.cpp ${CMAKE_CURRENT_LIST_DIR}/test_certificates.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/peer_process.cpp
  LIBS halvero_api halvero_sip halvero_test_support
  LABELS unit threads
  TIMEOUT 120)
target_compile_definitions(feature_headers_peer_test PRIVATE
  HALVERO_SIP_SCENARIOS="${CMAKE_CURRENT_LIST_DIR}/scenarios")

# Calls over TCP and TLS whose peer on another host closes its connection, after 100
# Trying or in the established call, and refuses to reconnect.
find_package(OpenSSL REQUIRED)
halvero_add_test(NAME calls_lost_connection_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/calls_lost_connection_test.cpp ${CMAKE_CURRENT_LIST_DIR}/sipp_process.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_certificates.cpp ${PROJECT_SOURCE_DIR}/tests/support/peer_process.cpp
  LIBS halvero_api halvero_sip halvero_test_support OpenSSL::SSL OpenSSL::Crypto
  LABELS unit threads
  TIMEOUT 300)
target_compile_definitions(calls_lost_connection_test PRIVATE
  HALVERO_SIP_SCENARIOS="${CMAKE_CURRENT_LIST_DIR}/scenarios")

# Direct TLS calls without a server: the callee's certificate must name the host dialled
# (sipp behind socat's TLS, openssl s_server for the ClientHello's name), on another host;
# names come from a private copy of /etc/hosts.
halvero_add_test(NAME calls_tls_dialled_host_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/calls_tls_dialled_host_test.cpp ${CMAKE_CURRENT_LIST_DIR}/sipp_process.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sipp_tls_front.cpp ${CMAKE_CURRENT_LIST_DIR}/test_certificates.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/peer_process.cpp
  LIBS halvero_api halvero_sip halvero_test_support
  LABELS unit threads
  TIMEOUT 120
  WRAPPER ${CMAKE_CURRENT_LIST_DIR}/run_with_private_hosts.sh)
target_compile_definitions(calls_tls_dialled_host_test PRIVATE
  HALVERO_SIP_SCENARIOS="${CMAKE_CURRENT_LIST_DIR}/scenarios")

# libre's private layouts only on the libre they were read from (the running version
# faked): TLS calls to sipp behind socat's TLS and hand-made datagrams from a namespace.
halvero_add_test(NAME libre_layout_gate_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/libre_layout_gate_test.cpp ${CMAKE_CURRENT_LIST_DIR}/sipp_process.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sipp_tls_front.cpp ${CMAKE_CURRENT_LIST_DIR}/test_certificates.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/peer_process.cpp
  LIBS halvero_api halvero_sip halvero_test_support
  LABELS unit threads
  TIMEOUT 120)
target_compile_definitions(libre_layout_gate_test PRIVATE
  HALVERO_SIP_SCENARIOS="${CMAKE_CURRENT_LIST_DIR}/scenarios")

# A peer's re-offer we cannot take, from sipp in a namespace of the test's own: refused
# with 488 and a Warning, and the call (its sound on the real audio adapter, echoed by
# sipp) goes on. The C functions are linked in statically so the core gets an engine on
# paced file devices.
halvero_add_test(NAME calls_reoffer_refused_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/calls_reoffer_refused_test.cpp ${PROJECT_SOURCE_DIR}/core/api/c_interface.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sipp_process.cpp
  LIBS halvero_api halvero_test_support
  LABELS unit
  TIMEOUT 240)
target_compile_definitions(calls_reoffer_refused_test PRIVATE
  HALVERO_SIP_SCENARIOS="${CMAKE_CURRENT_LIST_DIR}/scenarios")
