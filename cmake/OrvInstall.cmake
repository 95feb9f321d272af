# The package for client code, once every library is defined: the CMake package `orv`
# (lib/cmake/orv, targets orv::<name>) beside the pkg-config files that orv_add_library
# writes. Both find the install prefix from where they lie, so that
# `cmake --install build --prefix P` gives a working package under any P.
install(EXPORT orvTargets NAMESPACE orv:: DESTINATION ${ORV_INSTALL_CMAKEDIR})
include(CMakePackageConfigHelpers)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/orvConfig.cmake.in
  ${PROJECT_BINARY_DIR}/orvConfig.cmake INSTALL_DESTINATION ${ORV_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/orvConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/orvConfig.cmake ${PROJECT_BINARY_DIR}/orvConfigVersion.cmake
  DESTINATION ${ORV_INSTALL_CMAKEDIR})
