# Core suites: the filter and enhancer internals, and the six exports as a
# host sees them.
mse_add_test(dsp_core_tests
  ${CMAKE_CURRENT_LIST_DIR}/dsp_dmath.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dsp_biquad.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dsp_enhancer.cpp)
target_link_libraries(dsp_core_tests PRIVATE mse_dsp)
target_include_directories(dsp_core_tests PRIVATE ${PROJECT_SOURCE_DIR})

# Through the six exports only, as a host links them.
mse_add_test(api_core_tests
  ${CMAKE_CURRENT_LIST_DIR}/api_process.cpp
  ${CMAKE_CURRENT_LIST_DIR}/api_params.cpp)
target_include_directories(api_core_tests PRIVATE ${PROJECT_SOURCE_DIR})
if(WIN32 AND CMAKE_SIZEOF_VOID_P EQUAL 4)
  # The header declares the exports __stdcall, so callers ask for
  # _InitEffect@16 and the like, while the DLL exports undecorated names and
  # its own import library carries only those. An import library whose
  # decorated symbols import the undecorated names links the way a C host
  # would.
  find_program(MSE_DLLTOOL NAMES i686-w64-mingw32-dlltool dlltool REQUIRED)
  set(_def ${CMAKE_CURRENT_BINARY_DIR}/msenhancer_stdcall.def)
  set(_implib ${CMAKE_CURRENT_BINARY_DIR}/libmsenhancer_stdcall.a)
  file(WRITE ${_def} "LIBRARY msenhancer.dll\nEXPORTS\n"
    "InitEffect@16\nReinitEffect@20\nDeallocate@4\nProcess@16\nGetParam@8\nSetParam@12\n")
  add_custom_command(OUTPUT ${_implib}
    COMMAND ${MSE_DLLTOOL} -k -d ${_def} -l ${_implib} -D msenhancer.dll
    DEPENDS ${_def} VERBATIM)
  add_custom_target(msenhancer_stdcall_implib DEPENDS ${_implib})
  add_dependencies(api_core_tests msenhancer msenhancer_stdcall_implib)
  target_link_libraries(api_core_tests PRIVATE ${_implib})
  target_include_directories(api_core_tests PRIVATE ${PROJECT_SOURCE_DIR}/include)
else()
  target_link_libraries(api_core_tests PRIVATE msenhancer)
endif()
