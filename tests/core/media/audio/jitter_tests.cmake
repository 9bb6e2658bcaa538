halvero_add_test(NAME jitter_buffer_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/jitter_buffer_test.cpp
  LIBS halvero_audio
  LABELS unit)
