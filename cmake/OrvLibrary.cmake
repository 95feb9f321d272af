# Where the install puts the headers (one project folder, so that the folder names util/,
# psf/, ... do not land at the top of the include folder) and the CMake package.
include(GNUInstallDirs)
set(ORV_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/orv)
set(ORV_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/orv)
# The pkg-config files name the prefix by their own place, ${pcfiledir} (lib/pkgconfig),
# unless the library folder is given as an absolute path.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(ORV_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(ORV_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
else()
  string(REGEX REPLACE "[^/]+" ".." up "${CMAKE_INSTALL_LIBDIR}")
  set(ORV_PC_PREFIX "\${pcfiledir}/../${up}")
  set(ORV_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${ORV_INSTALL_INCLUDEDIR}")
  set(ORV_PC_INCLUDEDIR "${ORV_INSTALL_INCLUDEDIR}")
else()
  set(ORV_PC_INCLUDEDIR "\${prefix}/${ORV_INSTALL_INCLUDEDIR}")
endif()

# orv_add_library(name DESCRIPTION text DEPS lib...): the library of a folder, for the
# programs and for client code. It is the target orv_<name> (the file liborv_<name>.a),
# known as orv::<name> inside this build and in the installed package alike: a static
# library of the folder's *.cpp files, or an interface library while the folder holds
# headers only. DEPS are other libraries of the suite (orv::<name>) and PkgConfig::CCfits.
#
# PUBLIC_HEADERS names the headers of the folder that client code includes (default: every
# header of the folder). They, and the headers of the suite they include, directly or through
# others, are installed (see OrvInstall.cmake); the folder's other headers are the library's own.
#
# The install rules put the library into lib/, the public headers under the project's
# include folder with the folder they are included by (include/orv/psf/korven_lib.h for
# "psf/korven_lib.h"), and a pkg-config file orv-<name>.pc into lib/pkgconfig. The
# libraries are static, so the pkg-config file requires what the library links (Requires,
# not Requires.private): `pkg-config --libs orv-<name>` alone gives the whole link line.
# A library that links CCfits goes into an export set of its own, orv_<name>Targets, which
# the package loads only when CCfits is found, so that clients of the other libraries do not
# need CCfits.
function(orv_add_library name)
  cmake_parse_arguments(ARG "" "DESCRIPTION" "DEPS;PUBLIC_HEADERS" ${ARGN})
  set(target orv_${name})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    add_library(${target} STATIC ${sources})
    set(scope PUBLIC)
    set(pc_libs "-L\${libdir} -l${target}")
  else()
    add_library(${target} INTERFACE)
    set(scope INTERFACE)
    set(pc_libs "")
  endif()
  add_library(orv::${name} ALIAS ${target})
  set_target_properties(${target} PROPERTIES EXPORT_NAME ${name})
  target_include_directories(${target} ${scope}
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}> $<INSTALL_INTERFACE:${ORV_INSTALL_INCLUDEDIR}>)
  target_compile_features(${target} ${scope} cxx_std_20)
  target_link_libraries(${target} ${scope} ${ARG_DEPS})

  if("PkgConfig::CCfits" IN_LIST ARG_DEPS)
    set(export_set orv_${name}Targets)
    set_property(GLOBAL APPEND PROPERTY ORV_CCFITS_EXPORTS ${name})
  else()
    set(export_set orvTargets)
  endif()
  install(TARGETS ${target} EXPORT ${export_set} ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
  if(ARG_PUBLIC_HEADERS)
    list(TRANSFORM ARG_PUBLIC_HEADERS PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/ OUTPUT_VARIABLE headers)
  else()
    file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  endif()
  set_property(GLOBAL APPEND PROPERTY ORV_PUBLIC_HEADERS ${headers})

  # The pkg-config modules of the dependencies, in the order DEPS names them.
  set(pc_requires "")
  foreach(dep IN LISTS ARG_DEPS)
    if(dep MATCHES "^orv::(.+)$")
      list(APPEND pc_requires "orv-${CMAKE_MATCH_1}")
    elseif(dep STREQUAL "PkgConfig::CCfits")
      list(APPEND pc_requires CCfits cfitsio)
    else()
      message(FATAL_ERROR "orv_add_library(${name}): no pkg-config module for the dependency ${dep}")
    endif()
  endforeach()
  list(JOIN pc_requires " " pc_requires)
  set(pc_name orv-${name})
  set(pc_description "${ARG_DESCRIPTION}")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/orv.pc.in ${PROJECT_BINARY_DIR}/pkgconfig/${pc_name}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/${pc_name}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endfunction()
