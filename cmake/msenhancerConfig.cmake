# find_package(msenhancer CONFIG): the imported target msenhancer::msenhancer,
# the shared library with its include directory.
include("${CMAKE_CURRENT_LIST_DIR}/msenhancerTargets.cmake")
