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
target_compile_definitions(wrenfoil_frame_test PRIVATE
  WRENFOIL_SKIN_SOURCE="${PROJECT_SOURCE_DIR}/app/resources/skin/the.ui")

halvero_add_test(NAME wrenfoil_skin_style_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/skin_style_test.cpp
  LIBS halvero_platform_gui
  LABELS unit
  ENV QT_QPA_PLATFORM=offscreen)
target_compile_definitions(wrenfoil_skin_style_test PRIVATE
  WRENFOIL_SKIN_FOLDER="${PROJECT_SOURCE_DIR}/app/resources/skin")

halvero_add_test(NAME wrenfoil_event_pump_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/voip_event_test.cpp ${CMAKE_CURRENT_LIST_DIR}/event_record_test.cpp
          ${app_record_source}
  LIBS wrenfoil_app
  LABELS unit threads)

# The real program on its own X server with a window manager, and a kamailio registrar in
# a network namespace of its own (made by the shared remote-peer-net tool): run under
# xvfb-run, screenshots under build/artifacts/. The refresh-failure case waits for libre's
# 32 s transaction time-out, so it is a test of its own, labelled slow.
find_program(XVFB_RUN xvfb-run)
set(HALVERO_REMOTE_PEER_NET /work/shared/tools/remote-peer-net CACHE FILEPATH
  "The tool that makes a second host for tests: a network namespace joined by a veth pair")
if(XVFB_RUN AND TARGET wrenfoil)
  add_executable(wrenfoil_program_test ${CMAKE_CURRENT_LIST_DIR}/wrenfoil_program_test.cpp)
  target_link_libraries(wrenfoil_program_test PRIVATE wrenfoil_shell Qt6::Gui GTest::gtest GTest::gtest_main
    Threads::Threads)
  target_include_directories(wrenfoil_program_test PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(wrenfoil_program_test PRIVATE
    WRENFOIL_PROGRAM="$<TARGET_FILE:wrenfoil>"
    WRENFOIL_ARTIFACTS="${CMAKE_BINARY_DIR}/artifacts"
    WRENFOIL_REMOTE_PEER_NET="${HALVERO_REMOTE_PEER_NET}"
    WRENFOIL_QT_TSAN_SUPPRESSIONS="${CMAKE_CURRENT_LIST_DIR}/qt_tsan.supp"
    WRENFOIL_QT_LSAN_SUPPRESSIONS="${CMAKE_CURRENT_LIST_DIR}/qt_lsan.supp")
  add_dependencies(wrenfoil_program_test wrenfoil)
  set(program_test_command ${CMAKE_CURRENT_LIST_DIR}/run_in_private_network.sh
      ${XVFB_RUN} -a -s "-screen 0 1024x768x24" $<TARGET_FILE:wrenfoil_program_test>)
  add_test(NAME wrenfoil_program_test
    COMMAND ${program_test_command} --gtest_filter=-*AFailedRefresh*)
  set_tests_properties(wrenfoil_program_test PROPERTIES TIMEOUT 180 LABELS "unit;program"
    SKIP_RETURN_CODE 77)
  add_test(NAME wrenfoil_program_refresh_test
    COMMAND ${program_test_command} --gtest_filter=*AFailedRefresh*)
  set_tests_properties(wrenfoil_program_refresh_test PROPERTIES TIMEOUT 180 LABELS "slow;program"
    SKIP_RETURN_CODE 77)
endif()

halvero_add_test(NAME wrenfoil_desktop_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/desktop_integration_test.cpp
  LIBS wrenfoil_app
  LABELS unit)

