// The conversions into the library's buffers and the levels of what comes
// back, in process, against the stated mappings computed here sample by
// sample: every depth and library format, with and without a trim, at
// lengths around the loops' vector widths, with the extremes (full-scale
// words, NaN, infinities, halves) among the samples and guard bytes after
// the buffers.
#include "samples.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace enhance {
namespace {

// Uniform in 0..2^32, the same on every machine.
struct Noise {
  std::uint32_t state;
  std::uint32_t operator()() { return state = state * 1664525u + 1013904223u; }
};

// round(y), halves to even, saturated to `bits` bits; a NaN is 0. Clipped
// where saturated or NaN.
std::int32_t Expected(double y, int bits, bool& clipped) {
  const double top = std::ldexp(1.0, bits - 1) - 1, bottom = -std::ldexp(1.0, bits - 1);
  clipped = true;
  if (std::isnan(y)) return 0;
  const double r = std::nearbyint(y);
  if (r > top) return static_cast<std::int32_t>(top);
  if (r < bottom) return static_cast<std::int32_t>(bottom);
  clipped = false;
  return static_cast<std::int32_t>(r);
}

// The sample the library lane holds at j, as an integer or the float's bits.
std::int64_t Held(LibFormat f, const unsigned char* base, std::size_t j) {
  if (f == LibFormat::S16) {
    std::int16_t s;
    std::memcpy(&s, base + 2 * j, 2);
    return s;
  }
  if (f == LibFormat::S24) {
    const unsigned char* p = base + 3 * j;
    const std::uint32_t u = p[0] | (p[1] << 8) | (std::uint32_t{p[2]} << 16);
    return static_cast<std::int32_t>(u << 8) >> 8;
  }
  std::uint32_t u;
  std::memcpy(&u, base + 4 * j, 4);
  return u;
}

std::int64_t FloatBits(float x) {
  std::uint32_t u;
  std::memcpy(&u, &x, 4);
  return u;
}

TEST(Samples, ToLibraryMapsEverySampleAsStated) {
  const std::size_t lengths[] = {1, 7, 8, 9, 15, 16, 17, 2051};
  const double gains[] = {1.0, 0.31622776601683794, 2.5};
  const int depths[] = {0, 8, 16, 24, 32};  // 0: float
  const LibFormat formats[] = {LibFormat::S16, LibFormat::S24, LibFormat::F32};
  const float specials[] = {NAN, INFINITY, -INFINITY, 1.0f, -1.0f, 0.5f / 32768, 1.5f / 32768, -0.0f, 1e-40f, 3.0f};
  const std::int32_t words[] = {INT32_MIN, INT32_MAX, 0x7fff0000, -0x7fff0000, 0x00008000, -0x00018000, 0};
  for (const int bits : depths)
    for (const LibFormat f : formats)
      for (const double gain : gains)
        for (const std::size_t n : lengths) {
          SCOPED_TRACE(std::to_string(bits) + "-bit into " + LibName(f) + ", gain " + std::to_string(gain) + ", " +
                       std::to_string(n) + " samples");
          Noise noise{static_cast<std::uint32_t>(n * 31 + bits)};
          std::vector<std::int32_t> ints(n);
          std::vector<float> floats(n);
          const std::int32_t mask = bits == 0 || bits == 32 ? -1 : static_cast<std::int32_t>(~0u << (32 - bits));
          for (std::size_t j = 0; j < n; ++j) {
            const std::uint32_t r = noise();
            ints[j] = (j % 5 == 2 ? words[r % 7] : static_cast<std::int32_t>(r)) & mask;
            floats[j] = j % 5 == 2 ? specials[r % 10] : static_cast<float>(static_cast<std::int32_t>(r) * 0x1p-31 * 1.2);
          }
          const FileLane from{FileKind{bits}, ints.data(), floats.data(), 1};
          const std::size_t bytes = LibBytes(f);
          std::vector<unsigned char> lib(n * bytes + 16, 0xa5);  // guard bytes after the lane
          Clips clips;
          const double peak = ToLibrary(from, {f, lib.data(), 1}, n, clips, gain);

          std::uint64_t clipped = 0;
          double expectedPeak = 0;
          const int libBits = LibBits(f);
          for (std::size_t j = 0; j < n; ++j) {
            std::int64_t want;
            bool c = false;
            if (bits == 0) {
              const float x = floats[j];
              if (!std::isnan(x)) expectedPeak = std::max(expectedPeak, static_cast<double>(std::fabs(x)));
              const double t = gain == 1.0 ? x : static_cast<double>(x) * gain;
              want = f == LibFormat::F32 ? FloatBits(gain == 1.0 ? x : static_cast<float>(t))
                                         : Expected(std::ldexp(t, libBits - 1), libBits, c);
            } else {
              const std::int32_t s = ints[j] >> (32 - bits);
              expectedPeak = std::max(expectedPeak, std::fabs(static_cast<double>(ints[j])) / 2147483648.0);
              const double u = std::ldexp(static_cast<double>(s), 1 - bits);
              if (f == LibFormat::F32) {
                want = FloatBits(static_cast<float>(gain == 1.0 ? u : u * gain));
              } else if (gain != 1.0) {
                want = Expected(std::ldexp(u * gain, libBits - 1), libBits, c);
              } else if (libBits >= bits) {
                want = std::int64_t{s} << (libBits - bits);
              } else {
                // Halves up, saturated at the top.
                want = static_cast<std::int64_t>(std::floor(std::ldexp(static_cast<double>(s), libBits - bits) + 0.5));
                c = want > (std::int64_t{1} << (libBits - 1)) - 1;
                if (c) want = (std::int64_t{1} << (libBits - 1)) - 1;
              }
            }
            clipped += c;
            ASSERT_EQ(Held(f, lib.data(), j), want) << "sample " << j;
          }
          EXPECT_EQ(peak, expectedPeak);
          EXPECT_EQ(clips.count, clipped);
          for (std::size_t k = n * bytes; k < lib.size(); ++k) ASSERT_EQ(lib[k], 0xa5) << "guard byte " << k - n * bytes;
        }
}

TEST(Samples, FloatLevelsLeaveOutWhatIsNotFinite) {
  const float cases[] = {0.25f, -0.75f, NAN, INFINITY, -INFINITY, 1.0f, -1.5f, 2.0f, -0.0f, 1e-40f, -NAN};
  for (const std::size_t n : {1, 7, 8, 9, 17, 1000}) {
    SCOPED_TRACE(std::to_string(n) + " samples");
    std::vector<float> x(n);
    double peak = 0;
    std::uint64_t over = 0, bad = 0;
    for (std::size_t j = 0; j < n; ++j) {
      x[j] = cases[(j * 7) % 11] * (j % 3 == 0 ? 1.0f : 0.5f);
      if (!std::isfinite(x[j])) {
        ++bad;
        continue;
      }
      peak = std::max(peak, static_cast<double>(std::fabs(x[j])));
      over += std::fabs(x[j]) > 1.0f;
    }
    const LaneLevels l = Levels({LibFormat::F32, reinterpret_cast<unsigned char*>(x.data()), 1}, n);
    EXPECT_EQ(l.peak, peak);
    EXPECT_EQ(l.overFullScale, over);
    EXPECT_EQ(l.nonFinite, bad);
  }
}

TEST(Samples, PairsToFloatsInterleavesBothPairs) {
  for (const int bits : {0, 16, 24, 32})
    for (const std::size_t frames : {1, 3, 4, 5, 1023}) {
      SCOPED_TRACE(std::to_string(bits) + "-bit, " + std::to_string(frames) + " frames");
      Noise noise{static_cast<std::uint32_t>(frames + bits)};
      std::vector<std::int32_t> ints(4 * frames);
      std::vector<float> floats(4 * frames);
      for (std::size_t j = 0; j < ints.size(); ++j) {
        const std::uint32_t r = noise();
        ints[j] = static_cast<std::int32_t>(r) & (bits == 0 || bits == 32 ? -1 : static_cast<std::int32_t>(~0u << (32 - bits)));
        floats[j] = j % 9 == 4 ? NAN : static_cast<float>(static_cast<std::int32_t>(r) * 0x1p-31);
      }
      const FileKind kind{bits};
      const FileLane in{kind, ints.data(), floats.data(), 1}, out{kind, ints.data() + 2 * frames,
                                                                   floats.data() + 2 * frames, 1};
      std::vector<float> to(4 * frames + 4, 7.0f);  // guard samples
      PairsToFloats(in, out, frames, to.data());
      for (std::size_t j = 0; j < frames; ++j)
        for (std::size_t c = 0; c < 4; ++c) {
          const std::size_t i = (c < 2 ? 0 : 2 * frames) + 2 * j + c % 2;
          const float want = bits == 0 ? floats[i]
                                       : static_cast<float>(std::ldexp(static_cast<double>(ints[i] >> (32 - bits)), 1 - bits));
          ASSERT_EQ(FloatBits(to[4 * j + c]), FloatBits(want)) << "frame " << j << ", channel " << c;
        }
      for (std::size_t k = 4 * frames; k < to.size(); ++k) ASSERT_EQ(to[k], 7.0f);
    }
}

}  // namespace
}  // namespace enhance
