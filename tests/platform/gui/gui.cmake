if(NOT TARGET halvero_platform_gui)
  return()
endif()
find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets Test)
halvero_add_test(NAME skin_window_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/skin_description_test.cpp ${CMAKE_CURRENT_LIST_DIR}/skin_window_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/foo_button_test.cpp
  LIBS halvero_platform_gui Qt6::Test
  LABELS unit
  ENV QT_QPA_PLATFORM=offscreen)

halvero_add_fuzzer(NAME skin_description_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/skin_description_fuzz.cpp
  LIBS halvero_platform_gui
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/skin_description_fuzz)
