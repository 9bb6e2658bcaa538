# The skinned-window layer is Qt Widgets; posting to the GUI thread needs only Qt Core.
find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets)
target_link_libraries(halvero_platform_gui PUBLIC Qt6::Core Qt6::Gui Qt6::Widgets)
