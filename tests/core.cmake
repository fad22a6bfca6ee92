# Core suites: the filter and enhancer internals, and the six exports as a
# host sees them.
mse_add_test(dsp_core_test
  ${CMAKE_CURRENT_LIST_DIR}/dsp_dmath.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dsp_biquad.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dsp_enhancer.cpp)
target_link_libraries(dsp_core_test PRIVATE mse_dsp ${mse_dsp_lane_targets})
target_include_directories(dsp_core_test PRIVATE ${PROJECT_SOURCE_DIR})

# Through the six exports only, as a host links them.
mse_add_test(api_core_test
  ${CMAKE_CURRENT_LIST_DIR}/api_process.cpp
  ${CMAKE_CURRENT_LIST_DIR}/api_params.cpp)
target_include_directories(api_core_test PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(api_core_test PRIVATE msenhancer)
