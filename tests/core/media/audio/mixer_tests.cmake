halvero_add_test(NAME mixer_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mixer_test.cpp
  LIBS halvero_audio
  LABELS unit)
halvero_add_test(NAME mixer_threads_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mixer_threads_test.cpp
  LIBS halvero_audio
  LABELS unit threads)
