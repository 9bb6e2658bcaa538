# The iLBC encoder is judged by libavcodec's independent decoder.
pkg_check_modules(ILBC_TEST_AVCODEC REQUIRED IMPORTED_TARGET libavcodec libavutil)
halvero_add_test(NAME ilbc_encoder_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ilbc_encoder_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ilbc_reference_decoder.cpp
  LIBS halvero_audio PkgConfig::ILBC_TEST_AVCODEC
  LABELS unit)
