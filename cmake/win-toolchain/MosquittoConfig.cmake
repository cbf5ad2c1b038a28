# libmosquitto of the Windows prefix: the static library with TLS, as the imported target
# Mosquitto::Mosquitto (the Linux build makes the same target from pkg-config).
get_filename_component(_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
include(CMakeFindDependencyMacro)
set(OPENSSL_USE_STATIC_LIBS TRUE)
find_dependency(OpenSSL)
if(NOT TARGET Mosquitto::Mosquitto)
  add_library(Mosquitto::Mosquitto STATIC IMPORTED)
  set_target_properties(Mosquitto::Mosquitto PROPERTIES
    IMPORTED_LOCATION "${_prefix}/lib/libmosquitto_static.a"
    INTERFACE_INCLUDE_DIRECTORIES "${_prefix}/include"
    INTERFACE_COMPILE_DEFINITIONS LIBMOSQUITTO_STATIC
    INTERFACE_LINK_LIBRARIES "OpenSSL::SSL;OpenSSL::Crypto;ws2_32;crypt32")
endif()
