# CPack pre-build script for the Debian packages: every package gets
# /usr/share/doc/<package>/copyright (machine-readable, with the license
# text) and changelog.gz, and the plain install's LICENSE file goes.
set(doc usr/share/doc)
file(REMOVE_RECURSE ${CPACK_TEMPORARY_DIRECTORY}/runtime/${doc}/msenhancer)

# Debian's copyright format: the notice from LICENSE, then its terms with
# continuation lines indented and blank ones as " .".
file(READ ${CPACK_RESOURCE_FILE_LICENSE} license)
string(REGEX MATCH "\nCopyright \\(c\\) ([^\n]+)\n" notice "${license}")
set(notice "${CMAKE_MATCH_1}")
if(NOT notice)
  message(FATAL_ERROR "no \"Copyright (c) YEAR HOLDER\" line in ${CPACK_RESOURCE_FILE_LICENSE}")
endif()
string(REGEX REPLACE "^.*\nCopyright [^\n]*\n\n" "" license "${license}")
string(REGEX REPLACE "\n+$" "" license "${license}")
string(REPLACE "\n\n" "\n.\n" license "${license}")
string(REPLACE "\n" "\n " license "${license}")

string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)

foreach(component IN LISTS CPACK_COMPONENTS_ALL)
  string(TOUPPER ${component} c)
  set(package ${CPACK_DEBIAN_${c}_PACKAGE_NAME})
  set(dir ${CPACK_TEMPORARY_DIRECTORY}/${component}/${doc}/${package})
  file(MAKE_DIRECTORY ${dir})
  file(WRITE ${dir}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${CPACK_PACKAGE_NAME}

Files: *
Copyright: ${notice}
License: MIT
 ${license}
")
  file(WRITE ${dir}/changelog
"${CPACK_DEBIAN_PACKAGE_SOURCE} (${CPACK_PACKAGE_VERSION}) unstable; urgency=medium

  * Release ${CPACK_PACKAGE_VERSION}.

 -- ${CPACK_PACKAGE_CONTACT}  ${date}
")
  execute_process(COMMAND gzip -9nf ${dir}/changelog COMMAND_ERROR_IS_FATAL ANY)
endforeach()
