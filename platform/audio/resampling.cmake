# The device-rate streams convert with libspeexdsp's resampler.
pkg_check_modules(SPEEXDSP REQUIRED IMPORTED_TARGET speexdsp)
target_link_libraries(halvero_platform_audio PUBLIC PkgConfig::SPEEXDSP)
