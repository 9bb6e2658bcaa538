# Sound devices on ALSA and PulseAudio.
pkg_check_modules(ALSA REQUIRED IMPORTED_TARGET alsa)
pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse)
target_link_libraries(halvero_platform_audio PUBLIC PkgConfig::ALSA PkgConfig::PULSE)
