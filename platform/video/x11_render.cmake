# Pictures drawn into host windows through Xlib (MIT-SHM where the server offers it).
pkg_check_modules(HALVERO_X11_RENDER REQUIRED IMPORTED_TARGET x11 xext)
target_link_libraries(halvero_platform_video PUBLIC PkgConfig::HALVERO_X11_RENDER)
