# The echo stage (pairing queue, Speex canceller and gain control in the engine).
halvero_add_test(NAME echo_stage_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/echo_stage_test.cpp
  LIBS halvero_audio
  LABELS unit)

# The recorder, its files read back by libvorbisfile, our WAV reader and ffprobe.
pkg_check_modules(VORBISFILE REQUIRED IMPORTED_TARGET vorbisfile)
halvero_add_test(NAME recorder_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/recorder_test.cpp ${PROJECT_SOURCE_DIR}/tests/support/peer_process.cpp
          ${PROJECT_SOURCE_DIR}/tests/support/tone_wav.cpp
  LIBS halvero_audio PkgConfig::VORBISFILE
  LABELS unit threads)


# The echo stage with the real canceller on an echo path that drifts.
halvero_add_test(NAME echo_drift_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/echo_drift_test.cpp
  LIBS halvero_audio
  LABELS unit)

# The echo stage's step meter on its own.
halvero_add_test(NAME echo_step_meter_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/echo_step_meter_test.cpp
  LIBS halvero_audio
  LABELS unit)
