# What `cmake --install` puts in place: the C++ library as one linkable target
# (quorvex::quorvex, a shared library holding the model, the native host and its
# functions, the sound front end and the population engine), its headers, a CMake package config and a pkg-config file, the tool, and
# the MATLAB/Octave ready folder under share/quorvex/matlab.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

if(NOT QUORVEX_BUILD_NATIVE)
  return()
endif()

find_package(Threads REQUIRED)
add_library(quorvex SHARED
  $<TARGET_OBJECTS:quorvex_model> $<TARGET_OBJECTS:quorvex_native_functions> $<TARGET_OBJECTS:quorvex_native>
  $<TARGET_OBJECTS:quorvex_periphery> $<TARGET_OBJECTS:quorvex_population>
  $<TARGET_OBJECTS:quorvex_population_sound>)
add_library(quorvex::quorvex ALIAS quorvex)
target_link_libraries(quorvex PRIVATE PkgConfig::FFTW3 Threads::Threads)
target_compile_features(quorvex INTERFACE cxx_std_20)
target_include_directories(quorvex INTERFACE
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
set_target_properties(quorvex PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
  INSTALL_RPATH "$ORIGIN")

install(TARGETS quorvex EXPORT quorvexTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Headers under the project's name: PREFIX/include/quorvex/<room>/, reached as
# <quorvex/native/quorvex_synapse.h> or <quorvex/quorvex.h> (cmake/install_headers.cmake).
install(CODE "
  set(QUORVEX_SOURCE_DIR \"${PROJECT_SOURCE_DIR}\")
  set(QUORVEX_HEADER_ROOMS \"host;synapse;spikes;fiber;gateway;native;periphery;population\")
  set(QUORVEX_HEADER_SKIP \"synapse/power_law_reference.h;periphery/test_sounds.h\")
  set(QUORVEX_INCLUDE_DIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_INCLUDEDIR}\")
  include(\"${PROJECT_SOURCE_DIR}/cmake/install_headers.cmake\")")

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
  set_tests_properties(package.find_package_and_pkg_config PROPERTIES TIMEOUT 300)
endif()
