# The package for client code, once every library is defined: the CMake package `orv`
# (lib/cmake/orv, targets orv::<name>) beside the pkg-config files that orv_add_library
# writes. Both find the install prefix from where they lie, so that
# `cmake --install build --prefix P` gives a working package under any P.
install(EXPORT orvTargets NAMESPACE orv:: DESTINATION ${ORV_INSTALL_CMAKEDIR})
get_property(ccfits_libraries GLOBAL PROPERTY ORV_CCFITS_EXPORTS)
foreach(name IN LISTS ccfits_libraries)
  install(EXPORT orv_${name}Targets NAMESPACE orv:: DESTINATION ${ORV_INSTALL_CMAKEDIR})
endforeach()

# The headers: the public headers of every library and the suite's headers they include,
# followed include by include ("folder/name.h", from the top of the checkout), each under
# the folder it is included by. No other header is installed.
get_property(pending GLOBAL PROPERTY ORV_PUBLIC_HEADERS)
set(installed_headers "")
while(pending)
  list(POP_FRONT pending header)
  if(header IN_LIST installed_headers)
    continue()
  endif()
  list(APPEND installed_headers ${header})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${header})
  file(STRINGS ${header} includes REGEX "^[ \t]*#[ \t]*include[ \t]+\"[^\"]+\"")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[^\"]*\"([^\"]+)\".*$" "\\1" included "${line}")
    if(EXISTS ${PROJECT_SOURCE_DIR}/${included})
      list(APPEND pending ${PROJECT_SOURCE_DIR}/${included})
    else()
      message(FATAL_ERROR "${header} includes \"${included}\", which is not a header of the suite")
    endif()
  endforeach()
endwhile()
foreach(header IN LISTS installed_headers)
  file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${header})
  get_filename_component(folder ${relative} DIRECTORY)
  install(FILES ${header} DESTINATION ${ORV_INSTALL_INCLUDEDIR}/${folder})
endforeach()
include(CMakePackageConfigHelpers)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/orvConfig.cmake.in
  ${PROJECT_BINARY_DIR}/orvConfig.cmake INSTALL_DESTINATION ${ORV_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/orvConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/orvConfig.cmake ${PROJECT_BINARY_DIR}/orvConfigVersion.cmake
  DESTINATION ${ORV_INSTALL_CMAKEDIR})
