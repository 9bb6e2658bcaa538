# Session descriptions: writers, matching, the parser and its fuzz target.
halvero_add_test(NAME sdp_test
  SOURCES sdp_writer_test.cpp sdp_description_test.cpp sdp_match_test.cpp
  LIBS halvero_sip
  LABELS unit threads)
target_compile_definitions(sdp_test PRIVATE HALVERO_SDP_FIXTURES="${CMAKE_CURRENT_SOURCE_DIR}/sdp_fixtures")

halvero_add_fuzzer(NAME sdp_description_fuzzer
  SOURCES sdp_description_fuzzer.cpp
  LIBS halvero_sip
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/sdp_fixtures)
