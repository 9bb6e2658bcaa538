# Codec libraries behind the audio engine.
pkg_check_modules(SPEEX REQUIRED IMPORTED_TARGET speex)
pkg_check_modules(AVCODEC REQUIRED IMPORTED_TARGET libavcodec libavutil)
find_library(GSM_LIBRARY gsm REQUIRED)
find_library(BCG729_LIBRARY bcg729 REQUIRED)
target_link_libraries(halvero_audio PUBLIC PkgConfig::SPEEX PkgConfig::AVCODEC ${GSM_LIBRARY} ${BCG729_LIBRARY})
