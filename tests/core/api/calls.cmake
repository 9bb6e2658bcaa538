# Call handling of the facade: call events, call control, forwarding, hold and DTMF.
halvero_add_test(NAME calls_facade_test SOURCES calls_facade_test.cpp
  LIBS halvero_api halvero_test_support LABELS "unit;threads")
