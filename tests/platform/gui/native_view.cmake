# A skin's native view with the window renderer drawing into it, on an X server of the
# test's own.
if(NOT TARGET halvero_platform_gui OR NOT TARGET halvero_platform_video)
  return()
endif()
find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets Test)
find_package(X11 REQUIRED)
halvero_add_test(NAME native_view_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/native_view_test.cpp
  LIBS halvero_platform_gui halvero_platform_video halvero_test_support Qt6::Test X11::X11
  LABELS unit
  # Qt's X11 platform asks D-Bus for the desktop's settings; that client's leaks are not ours.
  ENV LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/app/shell/qt_lsan.supp)
