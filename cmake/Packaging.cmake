# Packages made by `cpack` from a configured build (see the deb and windows
# presets):
#   Linux    Debian packages, one per install component (cmake/Install.cmake),
#            natively or for arm64 and armhf
#   Windows  one ZIP for integrators per architecture (win32: x86, win64:
#            x64): the DLL, its import libraries and .def,
#            the header, the integration guide, an example host, the license
#            and SHA256SUMS
#   wasm     a .tar.gz of the WebAssembly module, its export list, the
#            header and the license
set(MSE_PACKAGE_MAINTAINER "msenhancer developers <msenhancer@users.noreply.invalid>"
    CACHE STRING "Maintainer field of the Debian packages")

set(CPACK_PACKAGE_NAME msenhancer)
set(CPACK_PACKAGE_VENDOR "The msenhancer developers")
set(CPACK_PACKAGE_CONTACT "${MSE_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)

if(EMSCRIPTEN)
  # The module as the tests ran it, with its export list and the header.
  set(CPACK_GENERATOR TGZ)
  set(CPACK_PACKAGE_FILE_NAME msenhancer-${PROJECT_VERSION}-wasm)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
  set(CPACK_STRIP_FILES OFF)
elseif(WIN32)
  # The archive holds the very DLL the tests ran, not a stripped copy.
  set(CPACK_GENERATOR ZIP)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(CPACK_PACKAGE_FILE_NAME msenhancer-${PROJECT_VERSION}-win32)
  else()
    set(CPACK_PACKAGE_FILE_NAME msenhancer-${PROJECT_VERSION}-win64)
  endif()
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
  set(CPACK_STRIP_FILES OFF)
  set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/Sha256Sums.cmake)
else()
  # Built with the deb preset (prefix /usr, so that the library goes to the
  # multiarch directory). The runtime package is named after the SONAME.
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SOURCE msenhancer)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SECTION sound)
  set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
  # Dependencies from the ELF files; the tool's on the library, which is in
  # no installed package yet, comes from the shlibs line below.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ../runtime/usr/${CMAKE_INSTALL_LIBDIR})
  # A cross build's packages are of its target's architecture (the
  # deb-arm64 and deb-armhf presets), and dpkg-shlibdeps looks their
  # dependencies up among that architecture's multiarch libraries.
  if(CMAKE_CROSSCOMPILING)
    execute_process(COMMAND dpkg-architecture -t ${CMAKE_LIBRARY_ARCHITECTURE} -qDEB_HOST_ARCH
      OUTPUT_VARIABLE MSE_DEB_ARCH OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET
      COMMAND_ERROR_IS_FATAL ANY)
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${MSE_DEB_ARCH})
    file(WRITE ${PROJECT_BINARY_DIR}/CPackCross.cmake "set(ENV{DEB_HOST_ARCH} ${MSE_DEB_ARCH})\n")
    set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CPackCross.cmake)
  endif()
  # Copyright and changelog files in each package's documentation folder.
  set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/DebianDocs.cmake)

  set(MSE_DEB_RUNTIME libmsenhancer${PROJECT_VERSION_MAJOR})
  set(MSE_DEB_RUNTIME_DEPENDENCY "${MSE_DEB_RUNTIME} (>= ${PROJECT_VERSION})")
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${MSE_DEB_RUNTIME})
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
  # What dpkg-shlibdeps gives packages that link the library, and the
  # trigger that runs ldconfig after it is installed or removed.
  set(MSE_DEB_CONTROL ${PROJECT_BINARY_DIR}/debian-runtime)
  file(WRITE ${MSE_DEB_CONTROL}/shlibs
    "libmsenhancer ${PROJECT_VERSION_MAJOR} ${MSE_DEB_RUNTIME_DEPENDENCY}\n")
  file(WRITE ${MSE_DEB_CONTROL}/triggers "activate-noawait ldconfig\n")
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA
    ${MSE_DEB_CONTROL}/shlibs ${MSE_DEB_CONTROL}/triggers)
  set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "stereo mid/side enhancer library
The shared library of msenhancer: a stereo mid/side enhancer with a plain C
interface of six functions. It takes 16-bit, packed 24-bit and 32-bit float
samples, interleaved or planar, at any rate; it allocates only when an
instance is created and calls nothing outside itself while processing.")

  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libmsenhancer-dev)
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${MSE_DEB_RUNTIME} (= ${PROJECT_VERSION})")
  set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION "stereo mid/side enhancer library (development files)
The header, the link library, a pkg-config file (msenhancer) and a CMake
package (find_package(msenhancer CONFIG), target msenhancer::msenhancer) for
building hosts of the msenhancer library.")

  set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME msenhancer-tools)
  set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${MSE_DEB_RUNTIME_DEPENDENCY}")
  set(CPACK_COMPONENT_TOOLS_DESCRIPTION "stereo mid/side enhancer: command-line host
enhance renders sound files through the msenhancer stereo enhancer (any
format libsndfile reads, with the effect's presets, strength and bypass
fades) and measures its magnitude response. enhance live puts the effect
on a PipeWire desktop's default output.")
  # The user unit of `enhance live`, enabled for every user on installation
  # and disabled on removal.
  get_property(MSE_LIVE_UNIT GLOBAL PROPERTY MSE_LIVE_UNIT)
  if(MSE_LIVE_UNIT)
    set(CPACK_DEBIAN_TOOLS_PACKAGE_CONTROL_EXTRA
      ${PROJECT_SOURCE_DIR}/packaging/debian/tools/postinst ${PROJECT_SOURCE_DIR}/packaging/debian/tools/postrm)
    set(CPACK_DEBIAN_TOOLS_PACKAGE_RECOMMENDS "pipewire, pipewire-bin, wireplumber, msenhancer-lv2")
  endif()

  set(CPACK_DEBIAN_LV2_PACKAGE_NAME msenhancer-lv2)
  set(CPACK_COMPONENT_LV2_DESCRIPTION "stereo mid/side enhancer: LV2 plugin
The msenhancer stereo enhancer as an LV2 plugin (urn:msenhancer:lv2) with
its presets, strength and a bypass that switches under a fade. The bundle
carries its own copy of the library.")
endif()

include(CPack)
