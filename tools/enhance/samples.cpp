#include "samples.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace enhance {

int LibBits(LibFormat f) { return f == LibFormat::S16 ? 16 : f == LibFormat::S24 ? 24 : 32; }

std::size_t LibBytes(LibFormat f) { return static_cast<std::size_t>(LibBits(f) / 8); }

const char* LibName(LibFormat f) {
  return f == LibFormat::S16 ? "16-bit" : f == LibFormat::S24 ? "24-bit" : "32-bit float";
}

std::int32_t LimiterCeiling(LibFormat f) {
  // The integer path's clamp value times full scale, truncated, in single
  // precision as the library forms it; 24-bit then drops its low byte.
  const float limit = 0.99000001f;
  if (f == LibFormat::S16) return static_cast<std::int32_t>(limit * 32767.0f);
  if (f == LibFormat::S24) return static_cast<std::int32_t>(limit * 2147483648.0f) >> 8;
  return 0;
}

namespace {

// 2^(bits - 1), the full scale of integers of `bits` bits (1 to 32), made
// without a call: ldexp costs more than the conversion it scales.
double FullScale(int bits) { return static_cast<double>(std::int64_t{1} << (bits - 1)); }

// 2^-31: a left-justified word times this is the sample over its full scale.
constexpr double kWordScale = 1.0 / 2147483648.0;

// Integer of `from` bits to `to` bits. Widening: s * 2^(to - from), exact.
// Narrowing: round(s / 2^(from - to)), halves up, saturated at the top (only
// rounding up can leave the range).
std::int32_t Requantize(std::int32_t s, int from, int to, Clips& clips) {
  if (to >= from) return static_cast<std::int32_t>(static_cast<std::uint32_t>(s) << (to - from));
  const int shift = from - to;
  const std::int64_t rounded = (std::int64_t{s} + (std::int64_t{1} << (shift - 1))) >> shift;
  const std::int64_t top = (std::int64_t{1} << (to - 1)) - 1;
  if (rounded > top) {
    ++clips.count;
    return static_cast<std::int32_t>(top);
  }
  return static_cast<std::int32_t>(rounded);
}

// `a` where `m`, else `b`, chosen by their bits: a choice between doubles
// written as `?:` is a branch to GCC, which then vectorises no loop that
// computes either side (the floating-point operation would run where the
// source does not run it), and this is a blend of bits in vector registers.
double Pick(bool m, double a, double b) {
  std::uint64_t ua, ub;
  std::memcpy(&ua, &a, sizeof a);
  std::memcpy(&ub, &b, sizeof b);
  const std::uint64_t mask = 0 - static_cast<std::uint64_t>(m);
  const std::uint64_t r = (ua & mask) | (ub & ~mask);
  double v;
  std::memcpy(&v, &r, sizeof v);
  return v;
}

// A float's magnitude as the bits of it, which order as the magnitudes do
// (infinity above every finite value, a NaN above infinity); 0 where `m` is
// false, so that a sample left out never raises a maximum. The peaks below
// are the maxima of these: GCC vectorises a maximum of integers, where one
// of floats, which must keep NaNs, stays scalar.
std::uint32_t MagnitudeBits(float x, bool m) {
  std::uint32_t u;
  std::memcpy(&u, &x, sizeof u);
  return u & 0x7fffffffu & (0u - static_cast<std::uint32_t>(m));  // a mask, not a branch
}

float FromBits(std::uint32_t u) {
  float x;
  std::memcpy(&x, &u, sizeof x);
  return x;
}

// A value at full scale +-1 to an integer of `bits` bits:
// round(x * 2^(bits - 1)), halves to even, saturated to
// [-2^(bits - 1), 2^(bits - 1) - 1]; a NaN becomes 0. Both count as clips.
// The product by a power of two is exact.
std::int32_t Quantize(double x, int bits, Clips& clips) {
  const double full = FullScale(bits);
  const double y = x * full;
  // Beyond the range once rounded (halves go to even: full - 0.5 rounds to
  // full, -full - 0.5 to -full), or a NaN.
  const bool high = !(y < full - 0.5), low = y < -full - 0.5;
  clips.count += static_cast<unsigned>(high) | static_cast<unsigned>(low);
  // Within range, |y| < 2^32: adding 1.5 * 2^52, where doubles are whole
  // numbers, rounds y to an integer, halves to even, and taking it away
  // again is exact; nearbyint's result in the default rounding mode,
  // without a call. The choices are made before the conversion, without
  // branches, so that a loop of these stays in vector registers.
  constexpr double kRounder = 6755399441055744.0;
  const double sum = y + kRounder;
  double v = sum - kRounder;
  v = Pick(high, full - 1, v);
  v = Pick(y != y, 0.0, v);  // a NaN, which is also high
  v = Pick(low, -full, v);
  return static_cast<std::int32_t>(v);
}

// Integer of `bits` bits to float: s / 2^(bits - 1), exact up to 24 bits,
// rounded to nearest beyond.
float Dequantize(std::int32_t s, int bits) {
  return static_cast<float>(static_cast<double>(s) * (1.0 / FullScale(bits)));  // the division, exactly
}

}  // namespace

namespace {

// A library lane's samples with the format fixed at compile time, so that
// each conversion loop below is one tight loop per combination of formats.
template <LibFormat F>
struct Lib;

template <>
struct Lib<LibFormat::S16> {
  static constexpr std::size_t kBytes = 2;
  static constexpr int kBits = 16;
  static std::int32_t Get(const unsigned char* p) {
    std::int16_t s;  // native signed 16-bit, as the library reads it
    std::memcpy(&s, p, sizeof s);
    return s;
  }
  static void Put(unsigned char* p, std::int32_t s) {
    const std::int16_t v = static_cast<std::int16_t>(s);  // s is within 16 bits
    std::memcpy(p, &v, sizeof v);
  }
};

template <>
struct Lib<LibFormat::S24> {
  static constexpr std::size_t kBytes = 3;
  static constexpr int kBits = 24;
  // Packed 24-bit: three bytes, least significant first, sign in the top bit.
  static std::int32_t Get(const unsigned char* p) {
    const std::uint32_t u = p[0] | (p[1] << 8) | (std::uint32_t{p[2]} << 16);
    return static_cast<std::int32_t>(u << 8) >> 8;
  }
  static void Put(unsigned char* p, std::int32_t s) {
    const std::uint32_t u = static_cast<std::uint32_t>(s);
    p[0] = static_cast<unsigned char>(u);
    p[1] = static_cast<unsigned char>(u >> 8);
    p[2] = static_cast<unsigned char>(u >> 16);
  }
};

template <>
struct Lib<LibFormat::F32> {
  static constexpr std::size_t kBytes = 4;
  static float Get(const unsigned char* p) {
    float x;
    std::memcpy(&x, p, sizeof x);
    return x;
  }
  static void Put(unsigned char* p, float x) { std::memcpy(p, &x, sizeof x); }
};

// |word| of a left-justified word, as unsigned: -2^31 gives 2^31.
std::uint32_t Magnitude(std::int32_t word) {
  const std::uint32_t u = static_cast<std::uint32_t>(word);
  return word < 0 ? 0u - u : u;
}

// The loops below take their formats, and whether both lanes are
// contiguous (`Unit`: both strides 1, as for the two channels of an
// interleaved stereo buffer taken as one lane), as template arguments, so
// that each is one tight loop that the compiler can vectorise.

// The file's lane into the library's, returning the peak of the file's
// samples (before the trim): one pass over the block.
template <bool FloatIn, LibFormat F, bool Trimmed, bool Unit>
double Convert(FileLane from, LibLane to, std::size_t frames, Clips& total, double gain) {
  using Out = Lib<F>;
  // Counted here and added at the end: `out` may alias anything, and a
  // count in memory would be written back at every sample.
  Clips clips;
  unsigned char* const out = to.base;
  const std::size_t step = (Unit ? 1 : to.stride) * Out::kBytes, stride = Unit ? 1 : from.stride;
  if constexpr (FloatIn) {
    // The peak in single precision: a float's magnitude is exact and the
    // widening at the end keeps the maximum. A NaN never raises it.
    std::uint32_t peak = 0;
    for (std::size_t j = 0; j < frames; ++j) {
      const float x = from.floats[j * stride];
      const std::uint32_t m = MagnitudeBits(x, x == x);
      peak = m > peak ? m : peak;
      if constexpr (Trimmed) {
        // t = x * gain in double, then to float by rounding to nearest, or to
        // the library's integers as Quantize maps it.
        const double t = static_cast<double>(x) * gain;
        if constexpr (F == LibFormat::F32) Out::Put(out + j * step, static_cast<float>(t));
        else Out::Put(out + j * step, Quantize(t, Out::kBits, clips));
      } else {
        if constexpr (F == LibFormat::F32) Out::Put(out + j * step, x);  // unchanged
        else Out::Put(out + j * step, Quantize(x, Out::kBits, clips));
      }
    }
    total.count += clips.count;
    return static_cast<double>(FromBits(peak));
  } else {
    const int bits = from.kind.bits, shift = 32 - bits;
    // Times 2^-(bits - 1) is the division by full scale, exactly.
    const double scale = 1.0 / FullScale(bits);
    std::uint32_t peak = 0;  // of the left-justified words
    for (std::size_t j = 0; j < frames; ++j) {
      const std::int32_t word = from.ints[j * stride];
      const std::uint32_t m = Magnitude(word);
      peak = m > peak ? m : peak;
      // The file's own sample: the top `bits` bits of the word.
      const std::int32_t s = word >> shift;
      if constexpr (Trimmed) {
        const double u = static_cast<double>(s) * scale;
        const double t = u * gain;
        if constexpr (F == LibFormat::F32) Out::Put(out + j * step, static_cast<float>(t));
        else Out::Put(out + j * step, Quantize(t, Out::kBits, clips));
      } else {
        if constexpr (F == LibFormat::F32) Out::Put(out + j * step, Dequantize(s, bits));
        else Out::Put(out + j * step, Requantize(s, bits, Out::kBits, clips));
      }
    }
    total.count += clips.count;
    return static_cast<double>(peak) * kWordScale;
  }
}

template <bool FloatIn, LibFormat F, bool Unit>
double ConvertAt(FileLane from, LibLane to, std::size_t frames, Clips& clips, double gain) {
  return gain != 1.0 ? Convert<FloatIn, F, true, Unit>(from, to, frames, clips, gain)
                     : Convert<FloatIn, F, false, Unit>(from, to, frames, clips, gain);
}

template <bool FloatIn, bool Unit>
double ConvertTo(FileLane from, LibLane to, std::size_t frames, Clips& clips, double gain) {
  switch (to.format) {
    case LibFormat::S16: return ConvertAt<FloatIn, LibFormat::S16, Unit>(from, to, frames, clips, gain);
    case LibFormat::S24: return ConvertAt<FloatIn, LibFormat::S24, Unit>(from, to, frames, clips, gain);
    case LibFormat::F32: break;
  }
  return ConvertAt<FloatIn, LibFormat::F32, Unit>(from, to, frames, clips, gain);
}

// The library's lane back into the file's.
template <LibFormat F, bool FloatOut, bool Unit>
void ConvertBack(LibLane from, FileLane to, std::size_t frames, Clips& total) {
  using In = Lib<F>;
  const unsigned char* const in = from.base;
  const std::size_t step = (Unit ? 1 : from.stride) * In::kBytes, stride = Unit ? 1 : to.stride;
  const int bits = to.kind.bits;
  if constexpr (F != LibFormat::F32 && !FloatOut) {
    if (bits >= In::kBits) {
      // Widening, then left-justifying: one shift, exact.
      const int shift = 32 - In::kBits;
      for (std::size_t j = 0; j < frames; ++j)
        to.ints[j * stride] = static_cast<std::int32_t>(static_cast<std::uint32_t>(In::Get(in + j * step)) << shift);
      return;
    }
  }
  Clips clips;
  for (std::size_t j = 0; j < frames; ++j) {
    if constexpr (F == LibFormat::F32) {
      const float x = In::Get(in + j * step);
      if constexpr (FloatOut) to.floats[j * stride] = x;  // unchanged
      else to.ints[j * stride] = Requantize(Quantize(x, bits, clips), bits, 32, clips);
    } else {
      const std::int32_t s = In::Get(in + j * step);
      if constexpr (FloatOut) {
        to.floats[j * stride] = Dequantize(s, In::kBits);
      } else {
        // Requantize to the file's depth, then left-justify: libsndfile
        // writes the top bits of the word.
        const std::int32_t q = Requantize(s, In::kBits, bits, clips);
        to.ints[j * stride] = Requantize(q, bits, 32, clips);
      }
    }
  }
  total.count += clips.count;
}

template <LibFormat F, bool Unit>
void ConvertBackAt(LibLane from, FileLane to, std::size_t frames, Clips& clips) {
  if (to.kind.IsFloat()) ConvertBack<F, true, Unit>(from, to, frames, clips);
  else ConvertBack<F, false, Unit>(from, to, frames, clips);
}

template <bool Unit>
void ConvertBackFrom(LibLane from, FileLane to, std::size_t frames, Clips& clips) {
  switch (from.format) {
    case LibFormat::S16: return ConvertBackAt<LibFormat::S16, Unit>(from, to, frames, clips);
    case LibFormat::S24: return ConvertBackAt<LibFormat::S24, Unit>(from, to, frames, clips);
    case LibFormat::F32: return ConvertBackAt<LibFormat::F32, Unit>(from, to, frames, clips);
  }
}

// What the effect gave back in one lane, in one pass. Counted in 32 bits,
// which keeps the loop in vector registers: a call carries fewer samples.
template <LibFormat F, bool Unit>
LaneLevels LevelsOf(LibLane lane, std::size_t frames) {
  using In = Lib<F>;
  const unsigned char* const p = lane.base;
  const std::size_t step = (Unit ? 1 : lane.stride) * In::kBytes;
  LaneLevels l;
  if constexpr (F == LibFormat::F32) {
    std::uint32_t peak = 0;  // of the finite samples
    std::uint32_t over = 0, bad = 0;
    for (std::size_t j = 0; j < frames; ++j) {
      const float x = In::Get(p + j * step);
      const float m = std::fabs(x);
      const bool finite = m <= std::numeric_limits<float>::max();  // false for NaN and infinity
      const std::uint32_t bits = MagnitudeBits(x, finite);
      peak = bits > peak ? bits : peak;
      over += m > 1.0f && finite;
      bad += !finite;
    }
    l.peak = static_cast<double>(FromBits(peak));
    l.overFullScale = over;
    l.nonFinite = bad;
  } else {
    const std::int32_t ceiling = LimiterCeiling(F);
    std::int32_t peak = 0;
    std::uint32_t at = 0;
    for (std::size_t j = 0; j < frames; ++j) {
      const std::int32_t s = In::Get(p + j * step);
      const std::int32_t m = s < 0 ? -s : s;  // within 24 bits: no overflow
      peak = m > peak ? m : peak;
      at += m == ceiling;
    }
    l.peak = static_cast<double>(peak) / FullScale(In::kBits);
    l.atCeiling = at;
  }
  return l;
}

template <bool Unit>
LaneLevels LevelsIn(LibLane lane, std::size_t frames) {
  switch (lane.format) {
    case LibFormat::S16: return LevelsOf<LibFormat::S16, Unit>(lane, frames);
    case LibFormat::S24: return LevelsOf<LibFormat::S24, Unit>(lane, frames);
    case LibFormat::F32: break;
  }
  return LevelsOf<LibFormat::F32, Unit>(lane, frames);
}

// One of a file lane's samples as a float at full scale, as ToLibrary maps
// it into a float library lane.
template <bool FloatIn>
float AsFloat(const FileLane& l, std::size_t i) {
  if constexpr (FloatIn) return l.floats[i];
  else return Dequantize(l.ints[i] >> (32 - l.kind.bits), l.kind.bits);
}

template <bool FloatA, bool FloatB>
void Pairs(FileLane a, FileLane b, std::size_t frames, float* to) {
  for (std::size_t j = 0; j < frames; ++j) {
    to[4 * j] = AsFloat<FloatA>(a, 2 * j);
    to[4 * j + 1] = AsFloat<FloatA>(a, 2 * j + 1);
    to[4 * j + 2] = AsFloat<FloatB>(b, 2 * j);
    to[4 * j + 3] = AsFloat<FloatB>(b, 2 * j + 1);
  }
}

}  // namespace

ENHANCE_VECTOR_CLONES
void PairsToFloats(FileLane a, FileLane b, std::size_t frames, float* to) {
  if (a.kind.IsFloat()) {
    if (b.kind.IsFloat()) Pairs<true, true>(a, b, frames, to);
    else Pairs<true, false>(a, b, frames, to);
  } else {
    if (b.kind.IsFloat()) Pairs<false, true>(a, b, frames, to);
    else Pairs<false, false>(a, b, frames, to);
  }
}

ENHANCE_VECTOR_CLONES
double ToLibrary(FileLane from, LibLane to, std::size_t frames, Clips& clips, double gain) {
  const bool unit = from.stride == 1 && to.stride == 1;
  if (from.kind.IsFloat())
    return unit ? ConvertTo<true, true>(from, to, frames, clips, gain)
                : ConvertTo<true, false>(from, to, frames, clips, gain);
  return unit ? ConvertTo<false, true>(from, to, frames, clips, gain)
              : ConvertTo<false, false>(from, to, frames, clips, gain);
}

ENHANCE_VECTOR_CLONES
void FromLibrary(LibLane from, FileLane to, std::size_t frames, Clips& clips) {
  if (from.stride == 1 && to.stride == 1) ConvertBackFrom<true>(from, to, frames, clips);
  else ConvertBackFrom<false>(from, to, frames, clips);
}

ENHANCE_VECTOR_CLONES
LaneLevels Levels(LibLane lane, std::size_t frames) {
  return lane.stride == 1 ? LevelsIn<true>(lane, frames) : LevelsIn<false>(lane, frames);
}

std::optional<LibLane> BothAsOne(const LibLane (&lanes)[2]) {
  const LibLane& l = lanes[0];
  if (l.stride != 2 || lanes[1].stride != 2 || lanes[1].format != l.format ||
      lanes[1].base != l.base + LibBytes(l.format))
    return std::nullopt;
  return LibLane{l.format, l.base, 1};
}

std::optional<FileLane> BothAsOne(const FileFrames& frames, int left, int right) {
  if (frames.channels != 2 || left != 0 || right != 1) return std::nullopt;
  return FileLane{frames.kind, frames.ints, frames.floats, 1};
}

}  // namespace enhance
