# The DLL loaded and called the way a Windows host does it.
if(WIN32)
  mse_add_test(windows_dll_test windows/dll_exports_test.cpp)
  # 32-bit callers may enter with the stack 4-byte aligned; x64 callers
  # always align it to 16.
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    target_sources(windows_dll_test PRIVATE windows/stack_alignment_test.cpp)
  endif()
  target_include_directories(windows_dll_test PRIVATE
    ${PROJECT_SOURCE_DIR} ${MSE_INCLUDE_DIR})
  # Loaded at run time, not linked: only built first.
  add_dependencies(windows_dll_test msenhancer)
endif()
