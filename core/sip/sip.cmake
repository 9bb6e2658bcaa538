# The user agent's SIP stack (libre) and the TLS checks it makes itself (OpenSSL).
pkg_check_modules(LIBRE REQUIRED IMPORTED_TARGET libre)
find_package(OpenSSL REQUIRED)
target_link_libraries(halvero_sip PUBLIC PkgConfig::LIBRE OpenSSL::SSL OpenSSL::Crypto
  halvero_platform_net resolv)
