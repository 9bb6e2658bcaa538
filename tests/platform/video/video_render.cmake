# The window renderer on an X server of the test's own, and the memory renderer.
halvero_add_test(NAME video_render_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/video_render_test.cpp
  LIBS halvero_platform_video halvero_test_support
  LABELS unit threads)
