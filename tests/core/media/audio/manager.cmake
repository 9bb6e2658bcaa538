halvero_add_test(NAME manager_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/manager_handlers_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/manager_paths_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/manager_input_file_test.cpp
  LIBS halvero_audio
  LABELS unit threads)

# Real backends: starts its own PulseAudio daemon; ALSA's "null" PCM. The daemon helper is
# compiled in, so these tests need nothing else from the shared support library.
halvero_add_test(NAME manager_devices_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/manager_devices_test.cpp
          ${PROJECT_SOURCE_DIR}/tests/support/pulse_test_server.cpp
  LIBS halvero_audio
  LABELS unit threads
  ENV "TSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/platform/audio/pulse_tsan.supp")
