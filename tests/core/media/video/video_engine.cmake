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

# Recordings in real files, read back by libavformat, ffprobe and our AVI reader; the
# recorder fed from several threads.
pkg_check_modules(VIDEO_RECORD_TEST_AVFORMAT REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil)
halvero_add_test(NAME video_record_file_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/video_record_file_test.cpp
  LIBS halvero_video halvero_test_support PkgConfig::VIDEO_RECORD_TEST_AVFORMAT
  LABELS unit threads)
