# ALSA simple-mixer volumes (alsa_mixer.cpp).
pkg_check_modules(HALVERO_ALSA_MIXER REQUIRED IMPORTED_TARGET alsa)
target_link_libraries(halvero_platform_audio PUBLIC PkgConfig::HALVERO_ALSA_MIXER)
