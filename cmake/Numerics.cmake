# Floating point must round every operation to single precision in the order
# written: no contraction into fused multiply-add, no fast-math, no x87
# excess precision on 32-bit x86.
set(MSE_NUMERIC_FLAGS -ffp-contract=off -fno-fast-math)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(i.86|x86)$")
  list(APPEND MSE_NUMERIC_FLAGS -msse2 -mfpmath=sse)
endif()
add_compile_options(${MSE_NUMERIC_FLAGS} -Wall -Wextra)

function(mse_library_flags target)
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti>)
  set_target_properties(${target} PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
endfunction()
