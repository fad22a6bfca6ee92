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

// Four packed 24-bit samples in twelve consecutive bytes, loaded and stored
// in two accesses that touch exactly those bytes. Same mapping as Load24 and
// Store24: sample k in bytes 3k..3k+2, returned as s * 256; written as the
// low three bytes of w >> 8. Only where the host is little-endian.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define MSE_PACKED24_GROUPS 1
inline void Load24x4(const unsigned char* p, int32_t v[4]) {
  uint64_t a;
  uint32_t b;
  std::memcpy(&a, p, 8);
  std::memcpy(&b, p + 8, 4);
  v[0] = static_cast<int32_t>(static_cast<uint32_t>(a << 8));
  v[1] = static_cast<int32_t>(static_cast<uint32_t>(a >> 16) & 0xFFFFFF00u);
  v[2] = static_cast<int32_t>((static_cast<uint32_t>(a >> 40) & 0x00FFFF00u) | (b << 24));
  v[3] = static_cast<int32_t>(b & 0xFFFFFF00u);
}

inline void Store24x4(unsigned char* p, const int32_t w[4]) {
  uint32_t u[4];
  for (int k = 0; k < 4; ++k) u[k] = static_cast<uint32_t>(w[k] >> 8) & 0xFFFFFFu;
  const uint64_t a = u[0] | (static_cast<uint64_t>(u[1]) << 24) |
                     (static_cast<uint64_t>(u[2] & 0xFFFFu) << 48);
  const uint32_t b = (u[2] >> 16) | (u[3] << 8);
  std::memcpy(p, &a, 8);
  std::memcpy(p + 8, &b, 4);
}
#endif

}  // namespace mse

#endif
