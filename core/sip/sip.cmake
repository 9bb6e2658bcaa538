# The user agent's SIP stack (libre) and the TLS checks it makes itself (OpenSSL).
# libre_layout.h mirrors private structures of exactly this libre release: the build
# takes no other, and the agent checks the running library against it (libre_layout.cpp).
set(HALVERO_LIBRE_VERSION 1.1.0)
pkg_check_modules(LIBRE REQUIRED IMPORTED_TARGET libre=${HALVERO_LIBRE_VERSION})
find_package(OpenSSL REQUIRED)
target_link_libraries(halvero_sip PUBLIC PkgConfig::LIBRE OpenSSL::SSL OpenSSL::Crypto
  halvero_platform_net resolv)
set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/libre_layout.cpp APPEND PROPERTY
  COMPILE_DEFINITIONS HALVERO_LIBRE_VERSION="${HALVERO_LIBRE_VERSION}")
