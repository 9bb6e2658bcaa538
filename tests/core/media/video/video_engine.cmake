# The video engine: its records, routing, capture, play, mixing and rendering.
halvero_add_test(NAME video_records_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/video_records_test.cpp
  LIBS halvero_video
  LABELS unit)
