halvero_add_test(NAME stream_flow_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/stream_flow_test.cpp
  LIBS halvero_rtp
  LABELS unit)

halvero_add_test(NAME rtp_packet_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/rtp_packet_test.cpp
  LIBS halvero_rtp
  LABELS unit)

halvero_add_test(NAME rtp_reports_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/rtp_source_data_test.cpp ${CMAKE_CURRENT_LIST_DIR}/rtcp_scheduler_test.cpp
  LIBS halvero_rtp
  LABELS unit)

halvero_add_test(NAME rtp_session_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/rtp_session_test.cpp
  LIBS halvero_rtp
  LABELS unit threads
  TIMEOUT 120)

halvero_add_fuzzer(NAME rtp_parser_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/rtp_parser_fuzz.cpp
  LIBS halvero_rtp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/rtp_parser_fuzz)

halvero_add_test(NAME audio_channel_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/audio_channel_test.cpp ${PROJECT_SOURCE_DIR}/tests/support/send_class_probe.cpp
  LIBS halvero_rtp
  LABELS unit threads
  TIMEOUT 120)

# Against sipp (its RFC 2833 captures, also from a network namespace) and tshark.
halvero_add_test(NAME audio_channel_peer_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/audio_channel_peer_test.cpp ${PROJECT_SOURCE_DIR}/tests/core/sip/sipp_process.cpp ${PROJECT_SOURCE_DIR}/tests/support/peer_process.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/peer_namespace.cpp
  LIBS halvero_rtp
  LABELS unit
  TIMEOUT 120)
target_compile_definitions(audio_channel_peer_test PRIVATE
  HALVERO_SIP_SCENARIOS="${PROJECT_SOURCE_DIR}/tests/core/sip/scenarios"
  HALVERO_RTP_SCENARIOS="${CMAKE_CURRENT_LIST_DIR}/scenarios")

halvero_add_fuzzer(NAME audio_channel_route_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/audio_channel_route_fuzz.cpp
  LIBS halvero_rtp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/audio_channel_route_fuzz)

halvero_add_test(NAME video_channel_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/video_channel_test.cpp
  LIBS halvero_rtp
  LABELS unit threads
  TIMEOUT 120)
