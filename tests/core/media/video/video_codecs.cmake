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
