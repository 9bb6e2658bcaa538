# The camera settings dialog on the fake V4L2 device (its source lives with the dialogs).
halvero_add_test(NAME camera_settings_dialog_test
  SOURCES ${PROJECT_SOURCE_DIR}/tests/app/dialogs/camera_settings_dialog_test.cpp
  LIBS wrenfoil_app
  LABELS unit
  ENV QT_QPA_PLATFORM=offscreen)
