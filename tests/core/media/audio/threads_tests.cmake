halvero_add_test(NAME threads_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/threads_test.cpp ${PROJECT_SOURCE_DIR}/tests/support/allocation_counter.cpp
  LIBS halvero_audio
  LABELS unit threads)
