# The interleaved chain and the silence replay against the straightforward
# chain, bit for bit.
mse_add_test(dsp_fastpath_tests
  ${CMAKE_CURRENT_LIST_DIR}/dsp_fastpath_chain.cpp)
target_link_libraries(dsp_fastpath_tests PRIVATE msenhancer_testable)
target_include_directories(dsp_fastpath_tests PRIVATE ${PROJECT_SOURCE_DIR})
