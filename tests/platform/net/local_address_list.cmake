halvero_add_test(NAME local_address_list_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/local_address_list_test.cpp
  LIBS halvero_platform_net
  LABELS unit)
