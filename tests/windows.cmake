# The DLL loaded and called the way a Windows host does it.
if(WIN32)
  mse_add_test(windows_dll_test
    windows/dll_exports_test.cpp
    windows/stack_alignment_test.cpp)
  target_include_directories(windows_dll_test PRIVATE
    ${PROJECT_SOURCE_DIR} ${MSE_INCLUDE_DIR})
  # Loaded at run time, not linked: only built first.
  add_dependencies(windows_dll_test msenhancer)
endif()
