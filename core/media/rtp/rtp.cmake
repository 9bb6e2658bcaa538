pkg_check_modules(SRTP2 REQUIRED IMPORTED_TARGET libsrtp2)
find_package(OpenSSL REQUIRED)
target_link_libraries(halvero_rtp PUBLIC PkgConfig::SRTP2 OpenSSL::Crypto)
