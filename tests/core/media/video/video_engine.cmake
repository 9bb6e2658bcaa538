# The video engine: its records, routing, capture, play, mixing and rendering.
halvero_add_test(NAME video_records_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/video_records_test.cpp
  LIBS halvero_video
  LABELS unit)

halvero_add_test(NAME video_picture_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/video_picture_test.cpp
  LIBS halvero_video
  LABELS unit)

halvero_add_test(NAME video_play_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/video_play_test.cpp
  LIBS halvero_video
  LABELS unit)

halvero_add_test(NAME video_capture_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/video_capture_test.cpp
  LIBS halvero_video
  LABELS unit threads)

halvero_add_test(NAME video_engine_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/video_engine_test.cpp
  LIBS halvero_video
  LABELS unit threads)

# The video recorder on a manual clock with a writer that logs what it is given.
halvero_add_test(NAME video_record_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/video_record_test.cpp
  LIBS halvero_video halvero_test_support
  LABELS unit)
