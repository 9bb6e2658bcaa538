# Cameras on V4L2 (kernel headers only); frames converted with libswscale, MJPEG decoded
# with libavcodec through the media engines' shared codec lock.
pkg_check_modules(VIDEO_DEVICES_AV REQUIRED IMPORTED_TARGET libavcodec libavutil libswscale)
target_link_libraries(halvero_platform_video PUBLIC PkgConfig::VIDEO_DEVICES_AV halvero_media_common)
