if(NOT TARGET halvero_platform_gui)
  return()
endif()
find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets)
halvero_add_test(NAME taskbar_notifier_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/taskbar_notifier_test.cpp
  LIBS halvero_platform_gui
  LABELS unit
  ENV QT_QPA_PLATFORM=offscreen)
