# Robustness: the allocation seam (counted, refused and poisoned blocks),
# hostile samples, the caller's floating-point environment, and many
# instances driven from many threads at once.
mse_add_test(robust_memory_test ${CMAKE_CURRENT_LIST_DIR}/robust_memory.cpp)
target_link_libraries(robust_memory_test PRIVATE msenhancer_testable)

# Natively against the shipped shared library; the Windows build links the
# same objects with the shipped allocator, since the DLL's stdcall names are
# reached only through GetProcAddress (see tests/windows).
function(mse_link_exports target)
  if(WIN32)
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/host/allocator.cpp)
    target_link_libraries(${target} PRIVATE msenhancer_testable)
  else()
    target_link_libraries(${target} PRIVATE msenhancer)
  endif()
endfunction()

mse_add_test(robust_exports_test
  ${CMAKE_CURRENT_LIST_DIR}/robust_hostile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/robust_fp_environment.cpp)
mse_link_exports(robust_exports_test)

# A WebAssembly module runs on one thread; a page runs instances in several
# workers, each with a module of its own.
if(NOT EMSCRIPTEN)
  find_package(Threads REQUIRED)
  mse_add_test(robust_threads_test ${CMAKE_CURRENT_LIST_DIR}/robust_threads.cpp)
  mse_link_exports(robust_threads_test)
  target_link_libraries(robust_threads_test PRIVATE Threads::Threads)
endif()

foreach(t robust_memory_test robust_exports_test robust_threads_test)
  if(TARGET ${t})
    target_include_directories(${t} PRIVATE ${PROJECT_SOURCE_DIR} ${MSE_INCLUDE_DIR})
  endif()
endforeach()
