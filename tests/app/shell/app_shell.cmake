# Tests of the application shell: the main frame, the event pump and
# the start-up, over a fake widget surface and a fake core; the real program under Xvfb.
if(NOT TARGET wrenfoil_app)
  return()
endif()

find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets)
set(app_record_source ${PROJECT_SOURCE_DIR}/core/sip/sip_callback_command.cpp)

halvero_add_test(NAME wrenfoil_frame_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/main_frame_test.cpp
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

# The real program on its own X server with a window manager, in a network namespace of
# the test's own: run under xvfb-run, screenshots under build/artifacts/. Other folders add
# theirs with this too: wrenfoil_add_program_test(name sources... [SLOW_TEST name2
# SLOW_CASES gtest-pattern]) runs the cases matching SLOW_CASES as a second test, name2,
# labelled slow.
find_program(XVFB_RUN xvfb-run)
function(wrenfoil_add_program_test name)
  if(NOT XVFB_RUN OR NOT TARGET wrenfoil)
    return()
  endif()
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "SLOW_TEST;SLOW_CASES" "")
  add_executable(${name} ${arg_UNPARSED_ARGUMENTS} ${PROJECT_SOURCE_DIR}/tests/core/sip/sipp_process.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/peer_process.cpp ${PROJECT_SOURCE_DIR}/tests/support/peer_namespace.cpp)
  target_link_libraries(${name} PRIVATE wrenfoil_stores Qt6::Gui GTest::gtest GTest::gtest_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    WRENFOIL_PROGRAM="$<TARGET_FILE:wrenfoil>"
    WRENFOIL_ARTIFACTS="${CMAKE_BINARY_DIR}/artifacts"
    HALVERO_SIP_SCENARIOS="${PROJECT_SOURCE_DIR}/tests/core/sip/scenarios"
    HALVERO_REMOTE_PEER_NET="${HALVERO_REMOTE_PEER_NET}"
    WRENFOIL_QT_TSAN_SUPPRESSIONS="${PROJECT_SOURCE_DIR}/tests/app/shell/qt_tsan.supp"
    WRENFOIL_QT_LSAN_SUPPRESSIONS="${PROJECT_SOURCE_DIR}/tests/app/shell/qt_lsan.supp")
  add_dependencies(${name} wrenfoil)
  set(command ${PROJECT_SOURCE_DIR}/tests/app/shell/run_in_private_network.sh
    ${XVFB_RUN} -a -s "-screen 0 1024x768x24" $<TARGET_FILE:${name}>)
  if(arg_SLOW_TEST)
    add_test(NAME ${name} COMMAND ${command} --gtest_filter=-${arg_SLOW_CASES})
    add_test(NAME ${arg_SLOW_TEST} COMMAND ${command} --gtest_filter=${arg_SLOW_CASES})
    set_tests_properties(${arg_SLOW_TEST} PROPERTIES TIMEOUT 180 LABELS "slow;program" SKIP_RETURN_CODE 77)
  else()
    add_test(NAME ${name} COMMAND ${command})
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT 180 LABELS "unit;program" SKIP_RETURN_CODE 77)
endfunction()

# The refresh-failure case waits for libre's 32 s transaction time-out: a test of its own.
wrenfoil_add_program_test(wrenfoil_program_test ${CMAKE_CURRENT_LIST_DIR}/wrenfoil_program_test.cpp
  SLOW_TEST wrenfoil_program_refresh_test SLOW_CASES *AFailedRefresh*)

halvero_add_test(NAME wrenfoil_desktop_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/desktop_integration_test.cpp
  LIBS wrenfoil_app
  LABELS unit)

