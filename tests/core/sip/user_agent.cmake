# The user agent against sipp peers and hand-made datagrams on 127.0.0.1.
halvero_add_test(NAME user_agent_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/user_agent_test.cpp ${CMAKE_CURRENT_LIST_DIR}/sipp_process.cpp ${PROJECT_SOURCE_DIR}/tests/support/peer_process.cpp
  LIBS halvero_api halvero_sip
  LABELS unit threads)
target_compile_definitions(user_agent_test PRIVATE
  HALVERO_SIP_SCENARIOS="${CMAKE_CURRENT_LIST_DIR}/scenarios")

halvero_add_test(NAME user_agent_parts_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/user_agent_parts_test.cpp
  LIBS halvero_sip
  LABELS unit)

# The parser is compiled into the target itself so that libFuzzer's coverage
# instrumentation reaches it.
halvero_add_fuzzer(NAME message_summary_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/message_summary_fuzz.cpp
    ${PROJECT_SOURCE_DIR}/core/sip/message_summary.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/message_summary_fuzz)

halvero_add_fuzzer(NAME version_refusal_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/version_refusal_fuzz.cpp
    ${PROJECT_SOURCE_DIR}/core/sip/version_refusal.cpp ${PROJECT_SOURCE_DIR}/core/sip/raw_request.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/version_refusal_fuzz)

halvero_add_test(NAME stream_framing_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/stream_framing_test.cpp
  LIBS halvero_sip
  LABELS unit)

halvero_add_fuzzer(NAME stream_framing_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/stream_framing_fuzz.cpp
    ${PROJECT_SOURCE_DIR}/core/sip/stream_framing.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/stream_framing_fuzz)

halvero_add_test(NAME datagram_framing_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/datagram_framing_test.cpp
  LIBS halvero_sip
  LABELS unit)

halvero_add_fuzzer(NAME datagram_framing_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/datagram_framing_fuzz.cpp
    ${PROJECT_SOURCE_DIR}/core/sip/datagram_framing.cpp ${PROJECT_SOURCE_DIR}/core/sip/stream_framing.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/datagram_framing_fuzz)

halvero_add_fuzzer(NAME dns_question_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dns_question_fuzz.cpp
    ${PROJECT_SOURCE_DIR}/core/sip/system_resolver.cpp
  LIBS resolv
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/dns_question_fuzz)

find_package(OpenSSL REQUIRED)
halvero_add_test(NAME user_agent_tls_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/user_agent_tls_test.cpp ${CMAKE_CURRENT_LIST_DIR}/tls_registrar.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sipp_process.cpp ${PROJECT_SOURCE_DIR}/tests/support/peer_process.cpp
  LIBS halvero_api halvero_sip OpenSSL::SSL OpenSSL::Crypto
  LABELS unit threads)
target_compile_definitions(user_agent_tls_test PRIVATE
  HALVERO_SIP_SCENARIOS="${CMAKE_CURRENT_LIST_DIR}/scenarios")

# Through libhalverocore.so alone, as a host links it (one copy of the agent).
halvero_add_test(NAME user_agent_c_interface_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/user_agent_c_interface_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sipp_process.cpp ${PROJECT_SOURCE_DIR}/tests/support/peer_process.cpp
  LIBS halverocore
  LABELS unit threads)
target_include_directories(user_agent_c_interface_test PRIVATE
  $<TARGET_PROPERTY:halvero_api,INTERFACE_INCLUDE_DIRECTORIES>)
target_compile_definitions(user_agent_c_interface_test PRIVATE
  HALVERO_SIP_SCENARIOS="${CMAKE_CURRENT_LIST_DIR}/scenarios")

halvero_add_test(NAME user_agent_keepalive_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/user_agent_keepalive_test.cpp ${CMAKE_CURRENT_LIST_DIR}/sipp_process.cpp ${PROJECT_SOURCE_DIR}/tests/support/peer_process.cpp
  LIBS halvero_api halvero_sip
  LABELS unit slow
  TIMEOUT 120)
target_compile_definitions(user_agent_keepalive_test PRIVATE
  HALVERO_SIP_SCENARIOS="${CMAKE_CURRENT_LIST_DIR}/scenarios")

# Peers in a network namespace of their own (remote-peer-net); skipped where none
# can be made. A callee is also named in a private copy of /etc/hosts.
halvero_add_test(NAME user_agent_network_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/user_agent_network_test.cpp ${CMAKE_CURRENT_LIST_DIR}/sipp_process.cpp
  LIBS halvero_api halvero_sip halvero_test_support
  LABELS unit threads
  TIMEOUT 120
  WRAPPER ${CMAKE_CURRENT_LIST_DIR}/run_with_private_hosts.sh)
target_compile_definitions(user_agent_network_test PRIVATE
  HALVERO_SIP_SCENARIOS="${CMAKE_CURRENT_LIST_DIR}/scenarios")

# Its servers are also named in a private copy of /etc/hosts.
halvero_add_test(NAME user_agent_kamailio_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/user_agent_kamailio_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/kamailio_process.cpp ${CMAKE_CURRENT_LIST_DIR}/test_certificates.cpp ${CMAKE_CURRENT_LIST_DIR}/sipp_process.cpp
  LIBS halvero_api halvero_sip halvero_test_support
  LABELS unit threads
  TIMEOUT 120
  WRAPPER ${CMAKE_CURRENT_LIST_DIR}/run_with_private_hosts.sh)
target_compile_definitions(user_agent_kamailio_test PRIVATE
  HALVERO_SIP_SCENARIOS="${CMAKE_CURRENT_LIST_DIR}/scenarios"
  HALVERO_KAMAILIO_CONFIG="${CMAKE_CURRENT_LIST_DIR}/kamailio")

halvero_add_fuzzer(NAME dtmf_relay_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dtmf_relay_fuzz.cpp ${PROJECT_SOURCE_DIR}/core/sip/dtmf_relay.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/dtmf_relay_fuzz)

halvero_add_test(NAME feature_headers_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/feature_headers_test.cpp
  LIBS halvero_sip
  LABELS unit)

halvero_add_fuzzer(NAME feature_headers_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/feature_headers_fuzz.cpp
    ${PROJECT_SOURCE_DIR}/core/sip/feature_headers.cpp
  LIBS halvero_sip
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/feature_headers_fuzz)

# STUN discovery of the SIP socket's public address: the test responder and coturn,
# on loopback and in a network namespace of their own.
halvero_add_test(NAME public_address_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/public_address_test.cpp ${CMAKE_CURRENT_LIST_DIR}/sipp_process.cpp
  LIBS halvero_api halvero_sip halvero_test_support
  LABELS unit threads
  TIMEOUT 120)
target_compile_definitions(public_address_test PRIVATE
  HALVERO_SIP_SCENARIOS="${CMAKE_CURRENT_LIST_DIR}/scenarios")

# The refusals RFC 3261 asks for, from a hand-made peer and sipp in a namespace of the
# test's own.
halvero_add_test(NAME user_agent_refusals_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/user_agent_refusals_test.cpp ${CMAKE_CURRENT_LIST_DIR}/sipp_process.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_certificates.cpp
  LIBS halvero_api halvero_sip halvero_test_support OpenSSL::SSL OpenSSL::Crypto
  LABELS unit threads)
target_compile_definitions(user_agent_refusals_test PRIVATE
  HALVERO_SIP_SCENARIOS="${CMAKE_CURRENT_LIST_DIR}/scenarios")

# The host a TLS connection opened for a request must prove to be.
halvero_add_test(NAME tls_peer_identity_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tls_peer_identity_test.cpp
  LIBS halvero_sip
  LABELS unit)

halvero_add_test(NAME legacy_branch_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/legacy_branch_test.cpp
  LIBS halvero_sip
  LABELS unit)

halvero_add_fuzzer(NAME legacy_branch_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/legacy_branch_fuzz.cpp ${PROJECT_SOURCE_DIR}/core/sip/legacy_branch.cpp
    ${PROJECT_SOURCE_DIR}/core/sip/request_refusal.cpp ${PROJECT_SOURCE_DIR}/core/sip/undecodable_message.cpp
    ${PROJECT_SOURCE_DIR}/core/sip/raw_request.cpp
  LIBS halvero_sip
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/legacy_branch_fuzz)

# Calls through kamailio over TCP and TLS whose connection the proxy closes (idle, or
# killed and started again): the call goes on and the registration follows its flow.
halvero_add_test(NAME calls_proxy_connection_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/calls_proxy_connection_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/kamailio_process.cpp ${CMAKE_CURRENT_LIST_DIR}/test_certificates.cpp ${CMAKE_CURRENT_LIST_DIR}/sipp_process.cpp
  LIBS halvero_api halvero_sip halvero_test_support
  LABELS unit threads
  TIMEOUT 400)
target_compile_definitions(calls_proxy_connection_test PRIVATE
  HALVERO_SIP_SCENARIOS="${CMAKE_CURRENT_LIST_DIR}/scenarios"
  HALVERO_KAMAILIO_CONFIG="${CMAKE_CURRENT_LIST_DIR}/kamailio")

# Messages on a TCP or TLS connection that libre cannot decode.
halvero_add_test(NAME undecodable_message_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/undecodable_message_test.cpp
  LIBS halvero_sip
  LABELS unit)
