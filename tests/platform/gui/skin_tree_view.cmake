if(NOT TARGET halvero_platform_gui)
  return()
endif()
find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets Test)
halvero_add_test(NAME skin_tree_view_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/skin_tree_view_test.cpp
  LIBS halvero_platform_gui Qt6::Test
  LABELS unit
  ENV QT_QPA_PLATFORM=offscreen)
