# The application shell on Qt: the application object, the main frame with its event pump
# and engine binding, and the dialogs and windows it hosts, as the library
# wrenfoil_app (tested with fakes), plus the program wrenfoil.
include_guard(GLOBAL)
find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets)

set(app_shell_dir "${PROJECT_SOURCE_DIR}/app/shell")
add_library(wrenfoil_app STATIC
  ${app_shell_dir}/auto_start.cpp
  ${app_shell_dir}/desktop_entry.cpp
  ${app_shell_dir}/event_record.cpp
  ${app_shell_dir}/main_frame.cpp
  ${app_shell_dir}/main_frame_engine.cpp
  ${app_shell_dir}/qt_app_host.cpp
  ${app_shell_dir}/single_instance.cpp
  ${app_shell_dir}/trace.cpp
  ${app_shell_dir}/voip_event.cpp
  ${app_shell_dir}/wrenfoil_app.cpp
  ${PROJECT_SOURCE_DIR}/app/dialogs/audio_setup_dialog.cpp
  ${PROJECT_SOURCE_DIR}/app/dialogs/codec_dlg.cpp
  ${PROJECT_SOURCE_DIR}/app/dialogs/login_dlg.cpp
  ${PROJECT_SOURCE_DIR}/app/dialogs/options_dlg.cpp
  ${PROJECT_SOURCE_DIR}/app/dialogs/settings_dialog.cpp
  ${PROJECT_SOURCE_DIR}/app/dialogs/video_setup_dialog.cpp
  ${PROJECT_SOURCE_DIR}/app/windows/call_phones_wnd.cpp
  ${PROJECT_SOURCE_DIR}/app/windows/chat_wnd.cpp
  ${PROJECT_SOURCE_DIR}/app/windows/conference.cpp
  ${PROJECT_SOURCE_DIR}/app/windows/contact_details_wnd.cpp
  ${PROJECT_SOURCE_DIR}/app/windows/contacts_tree.cpp
  ${PROJECT_SOURCE_DIR}/app/windows/contacts_tree_presence.cpp
  ${PROJECT_SOURCE_DIR}/app/windows/contacts_wnd.cpp
  ${PROJECT_SOURCE_DIR}/app/windows/history_list.cpp
  ${PROJECT_SOURCE_DIR}/app/windows/history_wnd.cpp
  ${PROJECT_SOURCE_DIR}/app/windows/online_request_wnd.cpp
  ${PROJECT_SOURCE_DIR}/app/windows/session.cpp
  ${PROJECT_SOURCE_DIR}/app/windows/session_info.cpp)
target_sources(wrenfoil_app PRIVATE ${PROJECT_SOURCE_DIR}/app/windows/video_wnd.cpp)
target_include_directories(wrenfoil_app PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/core/api/include)
target_link_libraries(wrenfoil_app PUBLIC wrenfoil_stores halvero_platform_gui halvero_platform_audio
  Qt6::Core Qt6::Widgets)

add_executable(wrenfoil ${app_shell_dir}/wrenfoil_main.cpp ${app_shell_dir}/core_api_real.cpp)
target_link_libraries(wrenfoil PRIVATE wrenfoil_app wrenfoil_resources halverocore tamblin)
set_target_properties(wrenfoil PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/app)

# The camera settings dialog reads and sets the camera's controls through the camera layer.
target_sources(wrenfoil_app PRIVATE ${PROJECT_SOURCE_DIR}/app/dialogs/camera_settings_dialog.cpp)
target_link_libraries(wrenfoil_app PUBLIC halvero_platform_video)
