# What `cmake --install` puts in place: the library, the header, the command-line host, the
# documentation, a pkg-config file and a CMake package (find_package(arclha) gives
# arclha::arclha). On Win32 hosts link through the import library of the decorated exports,
# so that build installs it and the host def instead of a CMake package.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(ARCLHA_DOC_FILES ${CMAKE_SOURCE_DIR}/README.md)
if(EXISTS ${CMAKE_SOURCE_DIR}/docs/reference.md)
  list(APPEND ARCLHA_DOC_FILES ${CMAKE_SOURCE_DIR}/docs/reference.md)
endif()
install(FILES ${ARCLHA_DOC_FILES} DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${CMAKE_SOURCE_DIR}/include/arclha.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(TARGET arclha_tool)
  install(TARGETS arclha_tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

if(ARCLHA_WIN32)
  install(TARGETS arclha RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${ARCLHA_IMPLIB} DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(FILES ${CMAKE_BINARY_DIR}/arclha_host.def DESTINATION ${CMAKE_INSTALL_LIBDIR}
          RENAME arclha.def)
  return()
endif()

set_target_properties(arclha PROPERTIES VERSION ${PROJECT_VERSION}
                                        SOVERSION ${PROJECT_VERSION_MAJOR})
install(TARGETS arclha EXPORT arclhaTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

set(ARCLHA_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/arclha)
install(EXPORT arclhaTargets NAMESPACE arclha:: DESTINATION ${ARCLHA_CMAKE_DIR})
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/arclhaConfig.cmake.in
  ${CMAKE_BINARY_DIR}/arclhaConfig.cmake INSTALL_DESTINATION ${ARCLHA_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/arclhaConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/arclhaConfig.cmake ${CMAKE_BINARY_DIR}/arclhaConfigVersion.cmake
        DESTINATION ${ARCLHA_CMAKE_DIR})

file(RELATIVE_PATH ARCLHA_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" ARCLHA_PC_TO_PREFIX "${ARCLHA_PC_TO_PREFIX}")
configure_file(${CMAKE_SOURCE_DIR}/cmake/arclha.pc.in ${CMAKE_BINARY_DIR}/arclha.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/arclha.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
