# The shipped WebAssembly module as a page loads it: what it imports and
# exports.
if(EMSCRIPTEN)
  add_test(NAME wasm_module_test
    COMMAND node ${CMAKE_CURRENT_LIST_DIR}/wasm/module_test.mjs
            $<TARGET_FILE:msenhancer_wasm> ${PROJECT_BINARY_DIR}/msenhancer.exports)
endif()
