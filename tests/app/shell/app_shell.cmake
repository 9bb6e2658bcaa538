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

halvero_add_test(NAME wrenfoil_event_pump_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/voip_event_test.cpp ${CMAKE_CURRENT_LIST_DIR}/event_record_test.cpp
          ${app_record_source}
  LIBS wrenfoil_app
  LABELS unit threads)

# The real program on its own X server: run under xvfb-run in a network namespace of the
# test's own, screenshots in the build folder. Other folders add theirs with this too.
find_program(XVFB_RUN xvfb-run)
function(wrenfoil_add_program_test name)
  if(NOT XVFB_RUN OR NOT TARGET wrenfoil)
    return()
  endif()
  add_executable(${name} ${ARGN} ${PROJECT_SOURCE_DIR}/tests/core/sip/sipp_process.cpp)
  target_link_libraries(${name} PRIVATE wrenfoil_shell Qt6::Gui GTest::gtest GTest::gtest_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    WRENFOIL_PROGRAM="$<TARGET_FILE:wrenfoil>"
    WRENFOIL_ARTIFACTS="${CMAKE_BINARY_DIR}/artifacts"
    HALVERO_SIP_SCENARIOS="${PROJECT_SOURCE_DIR}/tests/core/sip/scenarios"
    WRENFOIL_QT_TSAN_SUPPRESSIONS="${PROJECT_SOURCE_DIR}/tests/app/shell/qt_tsan.supp")
  add_dependencies(${name} wrenfoil)
  add_test(NAME ${name}
    COMMAND ${PROJECT_SOURCE_DIR}/tests/app/shell/run_in_private_network.sh
      ${XVFB_RUN} -a -s "-screen 0 1024x768x24" $<TARGET_FILE:${name}>)
  set_tests_properties(${name} PROPERTIES TIMEOUT 180 LABELS "unit;program" SKIP_RETURN_CODE 77)
endfunction()
wrenfoil_add_program_test(wrenfoil_program_test ${CMAKE_CURRENT_LIST_DIR}/wrenfoil_program_test.cpp)

halvero_add_test(NAME wrenfoil_desktop_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/desktop_integration_test.cpp
  LIBS wrenfoil_app
  LABELS unit)

halvero_add_test(NAME wrenfoil_sound_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sound_effect_player_test.cpp
  LIBS wrenfoil_app
  LABELS unit)
