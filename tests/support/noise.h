// Reproducible byte noise from a linear congruential generator, the same on
// every platform and standard library.
#ifndef MSE_TESTS_SUPPORT_NOISE_H
#define MSE_TESTS_SUPPORT_NOISE_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace msetest {

inline std::vector<unsigned char> Noise(size_t bytes, uint32_t seed) {
  std::vector<unsigned char> v(bytes);
  for (unsigned char& b : v) {
    seed = seed * 1664525u + 1013904223u;
    b = static_cast<unsigned char>(seed >> 24);
  }
  return v;
}

}  // namespace msetest

#endif
