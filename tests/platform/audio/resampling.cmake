# The device-rate streams over devices the test drives by hand, on its own thread.
halvero_add_test(NAME resampling_streams_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/resampling_streams_test.cpp
  LIBS halvero_platform_audio
  LABELS unit)
