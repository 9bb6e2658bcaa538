# The echo canceller and gain control (libspeexdsp) and the recorder's Ogg Vorbis writer.
pkg_check_modules(SPEEXDSP REQUIRED IMPORTED_TARGET speexdsp)
pkg_check_modules(VORBISENC REQUIRED IMPORTED_TARGET vorbisenc vorbis ogg)
target_link_libraries(halvero_audio PUBLIC PkgConfig::SPEEXDSP PkgConfig::VORBISENC)
