# The interleaved chain and the silence replay against the straightforward
# chain, bit for bit.
mse_add_test(dsp_lanes_test
  ${CMAKE_CURRENT_LIST_DIR}/dsp_lanes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dsp_silence.cpp)
target_link_libraries(dsp_lanes_test PRIVATE msenhancer_testable)
target_include_directories(dsp_lanes_test PRIVATE ${PROJECT_SOURCE_DIR})

# The same with the lane steps of the 32-bit build.
if(TARGET msenhancer_testable_steps_through_memory)
  mse_add_test(dsp_lanes_steps_through_memory_test
    ${CMAKE_CURRENT_LIST_DIR}/dsp_lanes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/dsp_silence.cpp)
  target_link_libraries(dsp_lanes_steps_through_memory_test
    PRIVATE msenhancer_testable_steps_through_memory)
  target_include_directories(dsp_lanes_steps_through_memory_test PRIVATE ${PROJECT_SOURCE_DIR})
endif()

# Process, whole, against a model of the block; its own counting allocator.
mse_add_test(host_process_test
  ${CMAKE_CURRENT_LIST_DIR}/host_process.cpp)
target_link_libraries(host_process_test PRIVATE msenhancer_testable)
target_include_directories(host_process_test PRIVATE ${PROJECT_SOURCE_DIR})
