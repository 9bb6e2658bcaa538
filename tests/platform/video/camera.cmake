# The camera layer on the fake V4L2 device: enumeration, format negotiation and
# conversion, streaming and Close, camera controls.
halvero_add_test(NAME camera_layer_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/camera_enumerator_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/v4l2_camera_source_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/camera_controls_test.cpp
  LIBS halvero_platform_video
  LABELS unit threads)

halvero_add_fuzzer(NAME camera_frame_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/camera_frame_fuzz.cpp
  LIBS halvero_platform_video)
