# Tests of the application shell: the main frame, the event pump, the login dialog and
# the start-up, over a fake widget surface and a fake core; the real program under Xvfb.
if(NOT TARGET wrenfoil_app)
  return()
endif()

find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets Network)
set(app_record_source ${PROJECT_SOURCE_DIR}/core/sip/sip_callback_command.cpp)

halvero_add_test(NAME wrenfoil_frame_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/main_frame_test.cpp ${CMAKE_CURRENT_LIST_DIR}/login_dlg_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/wrenfoil_app_test.cpp ${CMAKE_CURRENT_LIST_DIR}/fake_core_api.cpp
          ${app_record_source}
  LIBS wrenfoil_app wrenfoil_resources
  LABELS unit
  ENV QT_QPA_PLATFORM=offscreen)

halvero_add_test(NAME wrenfoil_event_pump_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/voip_event_test.cpp ${CMAKE_CURRENT_LIST_DIR}/event_record_test.cpp
          ${app_record_source}
  LIBS wrenfoil_app
  LABELS unit threads)
