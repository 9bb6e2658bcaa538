halvero_add_test(NAME audio_device_enumerator_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/audio_device_enumerator_test.cpp
  LIBS halvero_platform_audio
  LABELS unit)

halvero_add_test(NAME wav_file_reader_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/wav_file_reader_test.cpp
  LIBS halvero_platform_audio
  LABELS unit)

halvero_add_test(NAME wav_file_player_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/wav_file_player_test.cpp
  LIBS halvero_platform_audio
  LABELS unit)

halvero_add_fuzzer(NAME wav_header_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/wav_header_fuzz.cpp
  LIBS halvero_platform_audio)

# The device-clock streams over devices the test drives by hand; their pacer and keeper
# threads run beside the test's.
halvero_add_test(NAME device_clock_streams_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/device_clock_streams_test.cpp
  LIBS halvero_platform_audio
  LABELS unit threads)

halvero_add_test(NAME device_timing_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/device_timing_test.cpp
  LIBS halvero_platform_audio
  LABELS unit)

# Starts its own PulseAudio daemon with null devices; device threads run beside the test's.
# The held-up capture test plays its counter through libpulse's simple interface.
pkg_check_modules(PULSE_SIMPLE REQUIRED IMPORTED_TARGET libpulse-simple)
halvero_add_test(NAME audio_streams_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/audio_streams_test.cpp
          ${PROJECT_SOURCE_DIR}/tests/support/pulse_test_server.cpp
  LIBS halvero_platform_audio PkgConfig::PULSE_SIMPLE
  LABELS unit threads
  ENV "TSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/platform/audio/pulse_tsan.supp")

# The local WAV player on a private PulseAudio daemon and on ALSA made a file.
halvero_add_test(NAME wav_playback_devices_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/wav_playback_devices_test.cpp
          ${PROJECT_SOURCE_DIR}/tests/support/pulse_test_server.cpp
          ${PROJECT_SOURCE_DIR}/tests/support/tone_wav.cpp
  LIBS halvero_platform_audio
  LABELS unit threads
  ENV "TSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/platform/audio/pulse_tsan.supp")
