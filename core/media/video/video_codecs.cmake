# The encoders and decoders under codec/: libavcodec, libswscale and x264.
pkg_check_modules(VIDEO_CODECS REQUIRED IMPORTED_TARGET libavcodec libavutil libswscale x264)
target_link_libraries(halvero_video PUBLIC PkgConfig::VIDEO_CODECS halvero_media_common)
