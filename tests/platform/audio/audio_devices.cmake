halvero_add_test(NAME audio_device_enumerator_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/audio_device_enumerator_test.cpp
  LIBS halvero_platform_audio
  LABELS unit)
