# The interleaved chain and the silence replay against the straightforward
# chain, bit for bit.
mse_add_test(dsp_fastpath_tests
  ${CMAKE_CURRENT_LIST_DIR}/dsp_fastpath_chain.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dsp_fastpath_silence.cpp)
target_link_libraries(dsp_fastpath_tests PRIVATE msenhancer_testable)
target_include_directories(dsp_fastpath_tests PRIVATE ${PROJECT_SOURCE_DIR})

# The same with the lane steps of the 32-bit build.
if(TARGET msenhancer_testable_steps_through_memory)
  mse_add_test(dsp_fastpath_steps_through_memory_tests
    ${CMAKE_CURRENT_LIST_DIR}/dsp_fastpath_chain.cpp
    ${CMAKE_CURRENT_LIST_DIR}/dsp_fastpath_silence.cpp)
  target_link_libraries(dsp_fastpath_steps_through_memory_tests
    PRIVATE msenhancer_testable_steps_through_memory)
  target_include_directories(dsp_fastpath_steps_through_memory_tests PRIVATE ${PROJECT_SOURCE_DIR})
endif()

# Process, whole, against a model of the block; its own counting allocator.
mse_add_test(host_fastpath_tests
  ${CMAKE_CURRENT_LIST_DIR}/dsp_fastpath_host.cpp)
target_link_libraries(host_fastpath_tests PRIVATE msenhancer_testable)
target_include_directories(host_fastpath_tests PRIVATE ${PROJECT_SOURCE_DIR})
