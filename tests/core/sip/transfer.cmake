# Call transfer: the progress bodies of a REFER, sipp peers as transferor and transferee.
halvero_add_test(NAME sipfrag_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sipfrag_test.cpp
  LIBS halvero_sip
  LABELS unit)

halvero_add_fuzzer(NAME sipfrag_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sipfrag_fuzz.cpp ${PROJECT_SOURCE_DIR}/core/sip/sipfrag.cpp
    ${PROJECT_SOURCE_DIR}/core/sip/pidf.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/sipfrag_fuzz)
