# What `cmake --install` puts in place: the C++ library as one linkable target
# (quorvex::quorvex, a shared library holding the model, the native host and its
# functions, the sound front end, the population engine and the checked sound-file
# reader), its public headers, a CMake package config and a pkg-config file, the tool,
# and the MATLAB/Octave ready folder under share/quorvex/matlab.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

if(NOT QUORVEX_BUILD_NATIVE)
  return()
endif()

find_package(Threads REQUIRED)
add_library(quorvex SHARED
  $<TARGET_OBJECTS:quorvex_model> $<TARGET_OBJECTS:quorvex_native_functions> $<TARGET_OBJECTS:quorvex_native>
  $<TARGET_OBJECTS:quorvex_periphery> $<TARGET_OBJECTS:quorvex_population>
  $<TARGET_OBJECTS:quorvex_population_sound> $<TARGET_OBJECTS:quorvex_files>)
add_library(quorvex::quorvex ALIAS quorvex)
target_link_libraries(quorvex PRIVATE PkgConfig::HWY PkgConfig::FFTW3 PkgConfig::SNDFILE PkgConfig::HDF5 PkgConfig::ZLIB
  Threads::Threads)
target_compile_features(quorvex INTERFACE cxx_std_20)
target_include_directories(quorvex INTERFACE
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
set_target_properties(quorvex PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
  INSTALL_RPATH "$ORIGIN")

install(TARGETS quorvex EXPORT quorvexTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The public API, and nothing else of the tree: these headers are installed under
# PREFIX/include/quorvex/<room>/ and reached as <quorvex/native/quorvex_synapse.h> or
# <quorvex/quorvex.h>. The installed copies, made in the build (cmake/install_headers.cmake),
# have every include of ours written <quorvex/room/x.h>; a public header that includes
# a header not in this list stops the build. The rest (hosts, stages, the gateway, the
# engine's groups and pools, test helpers) is the library's inside.
set(QUORVEX_PUBLIC_HEADERS
  native/host_error.h
  native/quorvex_synapse.h
  synapse/model_choices.h
  periphery/front_end.h
  periphery/hearing_loss.h
  periphery/sound_stream.h
  population/cf_range.h
  population/population.h
  population/population_from_sound.h
  population/result_block.h
  files/read_sound.h)
set(public_copies)
string(REPLACE ";" "," public_list "${QUORVEX_PUBLIC_HEADERS}")
foreach(header IN LISTS QUORVEX_PUBLIC_HEADERS)
  set(copy ${PROJECT_BINARY_DIR}/include/quorvex/${header})
  add_custom_command(OUTPUT ${copy}
    COMMAND ${CMAKE_COMMAND} -DSOURCE=${PROJECT_SOURCE_DIR} -DHEADER=${header} -DOUTPUT=${copy}
            "-DPUBLIC=${public_list}" -P ${PROJECT_SOURCE_DIR}/cmake/install_headers.cmake
    DEPENDS ${PROJECT_SOURCE_DIR}/${header} ${PROJECT_SOURCE_DIR}/cmake/install_headers.cmake
    COMMENT "Public header quorvex/${header}" VERBATIM)
  list(APPEND public_copies ${copy})
  get_filename_component(room ${header} DIRECTORY)
  install(FILES ${copy} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quorvex/${room})
endforeach()
add_custom_target(quorvex_public_headers ALL DEPENDS ${public_copies})
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/include/quorvex/quorvex.h @ONLY CONTENT
"// quorvex: the whole C++ API of the auditory-nerve fibre model.
//   #include <quorvex/quorvex.h>
// One face at a time: <quorvex/native/quorvex_synapse.h> (one fibre, the named functions),
// <quorvex/population/population.h> (populations), <quorvex/periphery/front_end.h>
// (from a sound to the inner hair cell's potential), <quorvex/population/population_from_sound.h>
// (a population driven by a sound), <quorvex/files/read_sound.h> (a sound file).
#pragma once

#include <quorvex/files/read_sound.h>
#include <quorvex/native/quorvex_synapse.h>
#include <quorvex/periphery/front_end.h>
#include <quorvex/population/population.h>
#include <quorvex/population/population_from_sound.h>
")
install(FILES ${PROJECT_BINARY_DIR}/include/quorvex/quorvex.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quorvex)

set(config_dir ${CMAKE_INSTALL_LIBDIR}/cmake/quorvex)
install(EXPORT quorvexTargets NAMESPACE quorvex:: DESTINATION ${config_dir})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/quorvexConfig.cmake.in
  ${PROJECT_BINARY_DIR}/quorvexConfig.cmake INSTALL_DESTINATION ${config_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/quorvexConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/quorvexConfig.cmake ${PROJECT_BINARY_DIR}/quorvexConfigVersion.cmake
  DESTINATION ${config_dir})

# The pkg-config file names the prefix at install time.
file(READ ${PROJECT_SOURCE_DIR}/cmake/quorvex.pc.in pc_template)
install(CODE "
  set(CMAKE_INSTALL_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
  set(CMAKE_INSTALL_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
  set(PROJECT_VERSION \"${PROJECT_VERSION}\")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/quorvex.pc.in \${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig/quorvex.pc @ONLY)
  message(STATUS \"Installing: \${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig/quorvex.pc\")")

if(TARGET quorvex_mex)
  install(DIRECTORY ${PROJECT_BINARY_DIR}/matlab/ DESTINATION ${CMAKE_INSTALL_DATADIR}/quorvex/matlab
    FILES_MATCHING PATTERN "*.m" PATTERN "*.mex" PATTERN "tests" EXCLUDE PATTERN "CMakeFiles" EXCLUDE)
endif()

# A user's program is built without the sanitizers, so the check runs on plain builds.
if(QUORVEX_BUILD_TESTS AND NOT QUORVEX_SANITIZE)
  add_test(NAME package.find_package_and_pkg_config
    COMMAND ${PROJECT_SOURCE_DIR}/cmake/package_test/check_package.sh ${PROJECT_BINARY_DIR}
            ${PROJECT_SOURCE_DIR}/cmake/package_test ${PROJECT_BINARY_DIR}/package_test)
  # Each install rewrites the build's install_manifest.txt, which this test reads: the
  # README's test, which installs too, does not run beside it.
  set_tests_properties(package.find_package_and_pkg_config PROPERTIES TIMEOUT 300 RESOURCE_LOCK install_manifest)
endif()
