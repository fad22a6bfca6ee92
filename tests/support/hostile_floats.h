// Float bit patterns that no signal should carry but a host might send:
// NaNs (quiet, signalling, negative, with payloads), infinities, the ends
// of the normal and subnormal ranges, huge and tiny values, signed zeros,
// and a few ordinary levels among them.
#ifndef MSE_TESTS_SUPPORT_HOSTILE_FLOATS_H
#define MSE_TESTS_SUPPORT_HOSTILE_FLOATS_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace msetest {

struct HostileFloat {
  const char* name;
  uint32_t bits;
};

inline constexpr HostileFloat kHostileFloats[] = {
    {"NaN", 0x7FC00000u},
    {"-NaN", 0xFFC00000u},
    {"NaN with payload", 0x7FC12345u},
    {"signalling NaN", 0x7F800001u},
    {"+inf", 0x7F800000u},
    {"-inf", 0xFF800000u},
    {"FLT_MAX", 0x7F7FFFFFu},
    {"-FLT_MAX", 0xFF7FFFFFu},
    {"1e30", 0x7149F2CAu},
    {"-2^101", 0xF2000000u},
    {"smallest subnormal", 0x00000001u},
    {"-largest subnormal", 0x807FFFFFu},
    {"FLT_MIN", 0x00800000u},
    {"-0", 0x80000000u},
    {"65536", 0x47800000u},
    {"-2", 0xC0000000u},
    // The scenario renderer draws from the entries above (its recorded
    // digests depend on them and their order); new ones go below.
    {"NaN, every payload bit", 0x7FFFFFFFu},
    {"negative signalling NaN", 0xFF800001u},
    {"-FLT_MIN", 0x80800000u},
    {"-smallest subnormal", 0x80000001u},
    {"largest subnormal", 0x007FFFFFu},
    {"+0", 0x00000000u},
    {"1", 0x3F800000u},
    {"-1", 0xBF800000u},
    {"0.99", 0x3F7D70A4u},
    {"1e-30", 0x0DA24260u},
};
inline constexpr size_t kHostileFloatCount = sizeof kHostileFloats / sizeof kHostileFloats[0];
inline constexpr size_t kScenarioHostileFloats = 16;

inline float HostileValue(size_t i) {
  float x;
  std::memcpy(&x, &kHostileFloats[i].bits, sizeof x);
  return x;
}

}  // namespace msetest

#endif
