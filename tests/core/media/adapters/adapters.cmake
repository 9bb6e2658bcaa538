# Calls between cores in one process on the real audio adapter; the C functions are
# linked in statically so that the cores get engines on paced file devices.
halvero_add_test(NAME audio_calls_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/audio_calls_test.cpp ${PROJECT_SOURCE_DIR}/core/api/c_interface.cpp
    ${PROJECT_SOURCE_DIR}/tests/core/sip/sipp_process.cpp
  LIBS halvero_api halvero_test_support LABELS "unit;threads")
target_compile_definitions(audio_calls_test PRIVATE
  HALVERO_SIP_SCENARIOS="${PROJECT_SOURCE_DIR}/tests/core/sip/scenarios")
# Recordings of a call are read back by libvorbisfile.
pkg_check_modules(VORBISFILE REQUIRED IMPORTED_TARGET vorbisfile)
target_link_libraries(audio_calls_test PRIVATE PkgConfig::VORBISFILE)

# Independent peers (baresip, sipp, ffmpeg) started by the test.
halvero_add_test(NAME audio_peers_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/audio_peers_test.cpp ${PROJECT_SOURCE_DIR}/core/api/c_interface.cpp
    ${PROJECT_SOURCE_DIR}/tests/core/sip/sipp_process.cpp
  LIBS halvero_api halvero_test_support LABELS "unit")
target_compile_definitions(audio_peers_test PRIVATE
  HALVERO_SIP_SCENARIOS="${PROJECT_SOURCE_DIR}/tests/core/sip/scenarios")

# Its calls in a row (five per codec, seven codecs) take about two minutes of real time.
halvero_add_test(NAME audio_media_peers_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/audio_media_peers_test.cpp ${PROJECT_SOURCE_DIR}/core/api/c_interface.cpp
    ${PROJECT_SOURCE_DIR}/tests/core/sip/sipp_process.cpp
  LIBS halvero_api halvero_test_support LABELS "unit" TIMEOUT 600)
target_compile_definitions(audio_media_peers_test PRIVATE
  HALVERO_SIP_SCENARIOS="${PROJECT_SOURCE_DIR}/tests/core/sip/scenarios"
  HALVERO_MEDIA_SCENARIOS="${CMAKE_CURRENT_LIST_DIR}/scenarios")
# ffmpeg in a network namespace of its own (skipped, 77, where none can be made).
if(EXISTS "${HALVERO_REMOTE_PEER_NET}")
  add_test(NAME audio_media_peers_remote_test
    COMMAND ${HALVERO_REMOTE_PEER_NET} run $<TARGET_FILE:audio_media_peers_test> --gtest_filter=*Ffmpeg*)
  set_tests_properties(audio_media_peers_remote_test PROPERTIES TIMEOUT 120 LABELS "unit" SKIP_RETURN_CODE 77)
endif()

halvero_add_test(NAME audio_base_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/audio_base_test.cpp ${PROJECT_SOURCE_DIR}/tests/support/send_class_probe.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/allocation_counter.cpp
  LIBS halvero_media_adapters halvero_test_support LABELS "unit;threads")

# The host's hooks on the adapter over the real engine on manual-clock devices.
halvero_add_test(NAME audio_hooks_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/audio_hooks_test.cpp
  LIBS halvero_media_adapters halvero_test_support LABELS "unit;threads")

halvero_add_test(NAME video_base_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/video_base_test.cpp
  LIBS halvero_media_adapters LABELS "unit;threads")

# Two cores in one process in a video call, each on a video engine of its own.
halvero_add_test(NAME video_calls_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/video_calls_test.cpp ${PROJECT_SOURCE_DIR}/core/api/c_interface.cpp
    ${PROJECT_SOURCE_DIR}/tests/core/sip/sipp_process.cpp
  LIBS halvero_api halvero_test_support LABELS "unit;threads")
target_compile_definitions(video_calls_test PRIVATE
  HALVERO_SIP_SCENARIOS="${PROJECT_SOURCE_DIR}/tests/core/sip/scenarios"
  HALVERO_MEDIA_SCENARIOS="${CMAKE_CURRENT_LIST_DIR}/scenarios")

# ffmpeg as the independent video peer, in a network namespace the test makes itself.
halvero_add_test(NAME video_peers_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/video_peers_test.cpp
  LIBS halvero_media_adapters halvero_test_support LABELS "unit" TIMEOUT 120)

halvero_add_test(NAME audio_device_switch_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/audio_device_switch_test.cpp
  LIBS halvero_media_adapters LABELS "unit;threads")

halvero_add_test(NAME send_pacer_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/send_pacer_test.cpp
  LIBS halvero_media_adapters LABELS "unit")

halvero_add_test(NAME send_spacing_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/send_spacing_test.cpp
  LIBS halvero_media_adapters LABELS "unit")

# A call over TLS through kamailio to baresip (both in a network namespace of the test's
# own) whose connection the proxy closes: sound goes on both ways.
find_package(OpenSSL REQUIRED)
halvero_add_test(NAME proxy_connection_sound_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/proxy_connection_sound_test.cpp ${PROJECT_SOURCE_DIR}/core/api/c_interface.cpp
    ${PROJECT_SOURCE_DIR}/tests/core/sip/sipp_process.cpp ${PROJECT_SOURCE_DIR}/tests/core/sip/kamailio_process.cpp
    ${PROJECT_SOURCE_DIR}/tests/core/sip/test_certificates.cpp
  LIBS halvero_api halvero_test_support OpenSSL::SSL OpenSSL::Crypto LABELS "unit" TIMEOUT 300)
target_compile_definitions(proxy_connection_sound_test PRIVATE
  HALVERO_SIP_SCENARIOS="${PROJECT_SOURCE_DIR}/tests/core/sip/scenarios"
  HALVERO_KAMAILIO_CONFIG="${PROJECT_SOURCE_DIR}/tests/core/sip/kamailio")

# ffmpeg's tone reaches the real engine through a relay that renumbers it, or past another
# sender's burst with the call's SSRC.
halvero_add_test(NAME stream_jump_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/stream_jump_test.cpp
  LIBS halvero_media_adapters halvero_test_support LABELS "unit" TIMEOUT 120)
