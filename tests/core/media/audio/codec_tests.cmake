halvero_add_test(NAME codec_round_trip_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/codec_round_trip_test.cpp
  LIBS halvero_audio
  LABELS unit)
halvero_add_test(NAME codec_rules_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/codec_rules_test.cpp
  LIBS halvero_audio
  LABELS unit)
