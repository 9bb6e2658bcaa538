# Our AVI reader: byte-built files, ffmpeg's files beside libavformat's demuxer, the fuzz target.
pkg_check_modules(AVI_READER_TEST_AVFORMAT REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil)
halvero_add_test(NAME avi_reader_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/avi_reader_test.cpp
  LIBS halvero_video halvero_test_support PkgConfig::AVI_READER_TEST_AVFORMAT
  LABELS unit)
halvero_add_fuzzer(NAME avi_reader_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/avi_reader_fuzz.cpp
  LIBS halvero_video
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/avi_reader_fuzz)
halvero_add_test(NAME read_avi_file_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/read_avi_file_test.cpp
  LIBS halvero_video
  LABELS unit)
