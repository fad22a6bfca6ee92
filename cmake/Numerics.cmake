# Floating point must round every operation to single precision in the order
# written: no contraction into fused multiply-add (x86's FMA, ARM's
# fmadd/fmla/vfma), no fast-math, no x87 excess precision on 32-bit x86.
set(MSE_NUMERIC_FLAGS -ffp-contract=off -fno-fast-math)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(i.86|x86)$")
  list(APPEND MSE_NUMERIC_FLAGS -msse2 -mfpmath=sse)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^arm")
  # 32-bit ARM: VFP keeps subnormals, NEON flushes them to zero. The
  # VFPv3-D16 unit (Debian armhf's baseline) has no NEON, so that nothing,
  # not even the auto-vectoriser, can reach for it.
  list(APPEND MSE_NUMERIC_FLAGS -mfpu=vfpv3-d16)
endif()
add_compile_options(${MSE_NUMERIC_FLAGS} -Wall -Wextra)

function(mse_library_flags target)
  # -fno-math-errno: the library reads no errno, and with it GCC inlines
  # the square-root instruction without a call to the C library's sqrt for
  # a negative argument (an import of a maths function, on ARM).
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti> -fno-math-errno)
  set_target_properties(${target} PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
endfunction()
