# MSE_SANITIZE: a list of address, undefined, thread. UBSan includes the
# float-to-integer overflow check and stops at the first report; division by
# zero in float stays allowed, since a fade time or rate of 0 relies on IEEE
# infinities.
set(MSE_SANITIZE "" CACHE STRING "Sanitizers: address;undefined or thread")
if(MSE_SANITIZE)
  set(_flags "")
  foreach(s ${MSE_SANITIZE})
    if(s STREQUAL "undefined")
      list(APPEND _flags -fsanitize=undefined,float-cast-overflow -fno-sanitize-recover=all)
    else()
      list(APPEND _flags -fsanitize=${s})
    endif()
  endforeach()
  add_compile_options(${_flags} -fno-omit-frame-pointer)
  add_link_options(${_flags})
endif()
