// Sample access at any byte address, least significant byte first.
#ifndef MSE_HOST_SAMPLE_FORMATS_H
#define MSE_HOST_SAMPLE_FORMATS_H

#include <cstdint>
#include <cstring>

namespace mse {

inline float LoadFloat(const unsigned char* p) {
  float v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline void StoreFloat(unsigned char* p, float v) { std::memcpy(p, &v, sizeof v); }

// 16-bit: -32768..32767, returned as is.
inline int32_t Load16(const unsigned char* p) {
  return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
}

// Low 16 bits of w.
inline void Store16(unsigned char* p, int32_t w) {
  uint32_t u = static_cast<uint32_t>(w);
  p[0] = static_cast<unsigned char>(u);
  p[1] = static_cast<unsigned char>(u >> 8);
}

// Packed 24-bit: -8388608..8388607, returned times 256 (the sample in the
// upper three bytes of a 32-bit word): -2147483648..2147483392. Reads exactly
// three bytes.
inline int32_t Load24(const unsigned char* p) {
  uint32_t u = (static_cast<uint32_t>(p[0]) << 8) | (static_cast<uint32_t>(p[1]) << 16) |
               (static_cast<uint32_t>(p[2]) << 24);
  return static_cast<int32_t>(u);
}

// w shifted right arithmetically by 8 (toward negative infinity), its low
// three bytes. Writes exactly three bytes.
inline void Store24(unsigned char* p, int32_t w) {
  int32_t s = w >> 8;
  uint32_t u = static_cast<uint32_t>(s);
  p[0] = static_cast<unsigned char>(u);
  p[1] = static_cast<unsigned char>(u >> 8);
  p[2] = static_cast<unsigned char>(u >> 16);
}

}  // namespace mse

#endif
