include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The library and its host services always; the file layer and the engine
# where they were built (components "files" and "engine").
set(_targets tonebits tonebits_host)
set(_headers ${PROJECT_SOURCE_DIR}/host ${PROJECT_SOURCE_DIR}/tonebits)
set(TONEBITS_COMPONENTS)
foreach(layer files engine)
  if(TARGET tonebits_${layer})
    list(APPEND _targets tonebits_${layer})
    list(APPEND _headers ${PROJECT_SOURCE_DIR}/${layer})
    list(APPEND TONEBITS_COMPONENTS ${layer})
  endif()
endforeach()

install(TARGETS ${_targets}
  EXPORT tonebitsTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# The JACK backend's header is the engine's own business.
install(DIRECTORY ${_headers}
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.h" PATTERN "*_internal.h" EXCLUDE PATTERN "detail" EXCLUDE
  PATTERN "JackBackend.h" EXCLUDE)
install(EXPORT tonebitsTargets NAMESPACE tonebits::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/tonebits)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/tonebitsConfig.cmake.in
  ${PROJECT_BINARY_DIR}/tonebitsConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/tonebits)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/tonebitsConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/tonebitsConfig.cmake ${PROJECT_BINARY_DIR}/tonebitsConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/tonebits)

# pkg-config files for builds that do not use CMake.
set(_pc_names tonebits ${TONEBITS_COMPONENTS})
# Relative to the file itself, so that an installed tree may move.
string(REGEX REPLACE "[^/]+" ".." PC_UP "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
foreach(name IN LISTS _pc_names)
  if(name STREQUAL "tonebits")
    set(PC_NAME tonebits)
    set(PC_DESCRIPTION "Audio building blocks for a video editor's audio engine")
    set(PC_LIBS "-ltonebits -ltonebits_host")
    set(PC_REQUIRES "")
  else()
    set(PC_NAME tonebits-${name})
    set(PC_REQUIRES "tonebits")
    if(name STREQUAL "files")
      set(PC_DESCRIPTION "Tonebits file layer: containers, atomic outputs, carried chunks")
      set(PC_LIBS "-ltonebits-files")
    else()
      set(PC_DESCRIPTION "Tonebits real-time engine: disk thread, ring, processing chain, backends")
      set(PC_LIBS "-ltonebits-engine -lpthread")
      set(PC_REQUIRES "tonebits tonebits-files")
    endif()
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/cmake/tonebits.pc.in ${PROJECT_BINARY_DIR}/pkgconfig/${PC_NAME}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/${PC_NAME}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()

if(TARGET tonebits_cli)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/tonebits.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
