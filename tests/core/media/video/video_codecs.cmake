# The video encoders, decoders and their RTP packetisers.
halvero_add_test(NAME video_packetiser_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/video_packetiser_test.cpp
  LIBS halvero_video
  LABELS unit)
halvero_add_fuzzer(NAME h264_depacketiser_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/h264_depacketiser_fuzz.cpp
  LIBS halvero_video
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/h264_depacketiser_fuzz)
halvero_add_fuzzer(NAME h263_depacketiser_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/h263_depacketiser_fuzz.cpp
  LIBS halvero_video
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/h263_depacketiser_fuzz)
halvero_add_test(NAME video_codec_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/video_codec_test.cpp
  LIBS halvero_video
  LABELS unit)
# ffmpeg as the independent peer, on loopback and again in a network namespace of its own
# (skipped, 77, where none can be made).
halvero_add_test(NAME video_codec_peers_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/video_codec_peers_test.cpp
  LIBS halvero_video halvero_rtp halvero_test_support
  LABELS unit TIMEOUT 240)
if(EXISTS "${HALVERO_REMOTE_PEER_NET}")
  add_test(NAME video_codec_peers_remote_test
    COMMAND ${HALVERO_REMOTE_PEER_NET} run $<TARGET_FILE:video_codec_peers_test> --gtest_filter=Ffmpeg/*)
  set_tests_properties(video_codec_peers_remote_test PROPERTIES TIMEOUT 240 LABELS "unit" SKIP_RETURN_CODE 77)
endif()
halvero_add_test(NAME video_codec_threads_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/video_codec_threads_test.cpp
  LIBS halvero_video
  LABELS "unit;threads")
