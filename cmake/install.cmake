# Installation: the two plug-in libraries, their public headers, the tonemill
# tool and tonemill-batch beside it, an exported CMake package
# (find_package(tonemill) with the imported targets tonemill::tonemill and
# tonemill::tonehook) and pkg-config files.
#
# The public headers are exactly those of include/tonemill/; they go to
# <prefix>/include/tonemill and are included as the sources include them
# ("tonemill/IDPUHdr10CommandWriter.h").

include(CMakePackageConfigHelpers)

set(TONEMILL_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR})
set(TONEMILL_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/tonemill)

target_include_directories(tonemill INTERFACE $<INSTALL_INTERFACE:${TONEMILL_INSTALL_INCLUDEDIR}>)
target_include_directories(tonehook INTERFACE $<INSTALL_INTERFACE:${TONEMILL_INSTALL_INCLUDEDIR}>)

install(TARGETS tonemill tonehook EXPORT tonemillTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
if(TARGET tonemill_cli)
  install(TARGETS tonemill_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tool)
  install(PROGRAMS ${PROJECT_BINARY_DIR}/tools/tonemill-batch DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tool)
endif()

# The public interface: the host's and the exported names' declarations.
install(DIRECTORY ${TONEMILL_PUBLIC_INCLUDE_DIR}/tonemill DESTINATION ${TONEMILL_INSTALL_INCLUDEDIR}
  COMPONENT development FILES_MATCHING PATTERN "*.h")

# libtonemill needs the platform log from a folder of its own
# (<libdir>/android on Debian). Its RUNPATH names that folder, which serves
# the loader and the linker alike; the package names the library as well, so
# consumers' links find it without help.
set(TONEMILL_LOG_LIBRARY ${ANDROID_LOG_LIBRARY})
get_filename_component(TONEMILL_LOG_LIBRARY_DIR ${ANDROID_LOG_LIBRARY} DIRECTORY)

install(EXPORT tonemillTargets NAMESPACE tonemill:: DESTINATION ${TONEMILL_INSTALL_CMAKEDIR}
  FILE tonemillTargets.cmake COMPONENT development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/tonemillConfig.cmake.in
  ${PROJECT_BINARY_DIR}/tonemillConfig.cmake
  INSTALL_DESTINATION ${TONEMILL_INSTALL_CMAKEDIR}
  PATH_VARS TONEMILL_INSTALL_INCLUDEDIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/tonemillConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/tonemillConfig.cmake ${PROJECT_BINARY_DIR}/tonemillConfigVersion.cmake
  DESTINATION ${TONEMILL_INSTALL_CMAKEDIR} COMPONENT development)

# pkg-config: the prefix is found from the .pc file's own place, so an
# installed tree can be moved (or installed with --prefix elsewhere).
file(RELATIVE_PATH TONEMILL_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" TONEMILL_PC_TO_PREFIX "${TONEMILL_PC_TO_PREFIX}")
foreach(name tonemill tonehook)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/${name}.pc.in ${PROJECT_BINARY_DIR}/${name}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${name}.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)
endforeach()
