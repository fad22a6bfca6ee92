# What `cmake --install` puts where, in components that can be installed one
# at a time (`--component NAME`):
#   runtime      the shared library (Windows: the DLL)
#   development  the header, the link library and, on Linux, the pkg-config
#                file and the CMake package
#   tools        enhance and its manual page (tools/CMakeLists.txt)
#   lv2          the plugin bundle (plugins/lv2/CMakeLists.txt)
# The Windows build installs the release archive's layout: bin/, lib/ (the
# import libraries for mingw-w64 and MSVC, and the .def), include/, example/, the license and the
# integration guide (see cmake/Packaging.cmake).
include(CMakePackageConfigHelpers)

# WebAssembly: the module, its list of exports and the header, for the
# JavaScript that wraps them.
if(EMSCRIPTEN)
  install(TARGETS msenhancer_wasm RUNTIME DESTINATION . COMPONENT runtime)
  install(FILES ${PROJECT_BINARY_DIR}/msenhancer.exports ${MSE_INCLUDE_DIR}/msenhancer.h
          DESTINATION . COMPONENT runtime)
  install(FILES LICENSE DESTINATION . COMPONENT runtime)
  return()
endif()

install(TARGETS msenhancer EXPORT msenhancerTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime
          NAMELINK_COMPONENT development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(FILES ${MSE_INCLUDE_DIR}/msenhancer.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)

if(WIN32)
  install(FILES ${MSE_DEF} $<TARGET_LINKER_FILE_DIR:msenhancer>/msenhancer.lib
          DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
  install(FILES LICENSE DESTINATION . RENAME LICENSE.txt COMPONENT runtime)
  install(FILES packaging/windows/INTEGRATING.md DESTINATION . COMPONENT development)
  install(FILES packaging/windows/example_host.c DESTINATION example COMPONENT development)
  return()
endif()

install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)

# find_package(msenhancer CONFIG) gives the imported target
# msenhancer::msenhancer; a later minor release satisfies an earlier one.
set(MSE_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/msenhancer)
install(EXPORT msenhancerTargets NAMESPACE msenhancer::
        DESTINATION ${MSE_CMAKE_PACKAGE_DIR} COMPONENT development)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/msenhancerConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES cmake/msenhancerConfig.cmake ${PROJECT_BINARY_DIR}/msenhancerConfigVersion.cmake
        DESTINATION ${MSE_CMAKE_PACKAGE_DIR} COMPONENT development)

# pkg-config. The prefix is the one given at install time (`--prefix`, or
# /usr when CPack builds the Debian packages), so the file is written then.
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(MSE_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(MSE_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
set(prefix "@prefix@")  # left for install time
configure_file(cmake/msenhancer.pc.in ${PROJECT_BINARY_DIR}/msenhancer.pc.in @ONLY)
install(CODE "
  set(prefix \"\${CMAKE_INSTALL_PREFIX}\")
  configure_file(\"${PROJECT_BINARY_DIR}/msenhancer.pc.in\" \"${PROJECT_BINARY_DIR}/msenhancer.pc\" @ONLY)"
  COMPONENT development)
install(FILES ${PROJECT_BINARY_DIR}/msenhancer.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)
