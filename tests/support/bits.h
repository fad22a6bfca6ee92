// A float's bit pattern, for comparisons that must tell -0 from +0 and one
// NaN from another.
#ifndef MSE_TESTS_SUPPORT_BITS_H
#define MSE_TESTS_SUPPORT_BITS_H

#include <cstdint>
#include <cstring>

namespace msetest {

inline uint32_t Bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

}  // namespace msetest

#endif
