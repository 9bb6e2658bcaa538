# The recorder's AVI writer: libavformat's AVI muxer.
pkg_check_modules(AVI_WRITER_AVFORMAT REQUIRED IMPORTED_TARGET libavformat)
target_link_libraries(halvero_video PUBLIC PkgConfig::AVI_WRITER_AVFORMAT)
