halvero_add_test(NAME dialog_session_test
  SOURCES dialog_session_test.cpp
  LIBS halvero_sip
  LABELS unit)
