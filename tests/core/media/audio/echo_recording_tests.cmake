# The echo stage (pairing queue, Speex canceller and gain control in the engine).
halvero_add_test(NAME echo_stage_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/echo_stage_test.cpp
  LIBS halvero_audio
  LABELS unit)
