#include "samples.h"

#include <algorithm>
#include <cmath>
#include <cstring>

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

std::int32_t GetInt(LibLane l, std::size_t j) {
  const unsigned char* p = l.base + j * l.stride * LibBytes(l.format);
  if (l.format == LibFormat::S16) {
    std::int16_t s;  // native signed 16-bit, as the library reads it
    std::memcpy(&s, p, sizeof s);
    return s;
  }
  // Packed 24-bit: three bytes, least significant first, sign in the top bit.
  const std::uint32_t u = p[0] | (p[1] << 8) | (std::uint32_t{p[2]} << 16);
  return static_cast<std::int32_t>(u << 8) >> 8;
}

void PutInt(LibLane l, std::size_t j, std::int32_t s) {
  unsigned char* p = l.base + j * l.stride * LibBytes(l.format);
  if (l.format == LibFormat::S16) {
    const std::int16_t v = static_cast<std::int16_t>(s);  // s is within 16 bits
    std::memcpy(p, &v, sizeof v);
    return;
  }
  // The low three bytes of s, least significant first.
  const std::uint32_t u = static_cast<std::uint32_t>(s);
  p[0] = static_cast<unsigned char>(u);
  p[1] = static_cast<unsigned char>(u >> 8);
  p[2] = static_cast<unsigned char>(u >> 16);
}

float GetFloat(LibLane l, std::size_t j) {
  float x;
  std::memcpy(&x, l.base + j * l.stride * 4, sizeof x);
  return x;
}

void PutFloat(LibLane l, std::size_t j, float x) {
  std::memcpy(l.base + j * l.stride * 4, &x, sizeof x);
}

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

// A value at full scale +-1 to an integer of `bits` bits:
// round(x * 2^(bits - 1)), halves to even, saturated to
// [-2^(bits - 1), 2^(bits - 1) - 1]; a NaN becomes 0. Both count as clips.
// The product by a power of two is exact.
std::int32_t Quantize(double x, int bits, Clips& clips) {
  if (std::isnan(x)) {
    ++clips.count;
    return 0;
  }
  const double full = FullScale(bits);
  const double v = std::nearbyint(x * full);
  if (v > full - 1) {
    ++clips.count;
    return static_cast<std::int32_t>(full - 1);
  }
  if (v < -full) {
    ++clips.count;
    return static_cast<std::int32_t>(-full);
  }
  return static_cast<std::int32_t>(v);
}

// Integer of `bits` bits to float: s / 2^(bits - 1), exact up to 24 bits,
// rounded to nearest beyond.
float Dequantize(std::int32_t s, int bits) {
  return static_cast<float>(static_cast<double>(s) * (1.0 / FullScale(bits)));  // the division, exactly
}

}  // namespace

void ToLibrary(FileLane from, LibLane to, std::size_t frames, Clips& clips, double gain) {
  const int toBits = LibBits(to.format);
  if (gain != 1.0) {
    // Trimmed: t = u * gain in double, u being the sample over full scale
    // (s / 2^(bits - 1), exact, or the float itself); then t to float by
    // rounding to nearest, or to the library's integers as Quantize maps it.
    // Times 2^-(bits - 1) is that division, exactly.
    const double scale = from.kind.IsFloat() ? 1.0 : 1.0 / FullScale(from.kind.bits);
    for (std::size_t j = 0; j < frames; ++j) {
      const std::size_t i = j * from.stride;
      const double u = from.kind.IsFloat() ? static_cast<double>(from.floats[i])
                                           : static_cast<double>(from.ints[i] >> (32 - from.kind.bits)) * scale;
      const double t = u * gain;
      if (to.format == LibFormat::F32) PutFloat(to, j, static_cast<float>(t));
      else PutInt(to, j, Quantize(t, toBits, clips));
    }
    return;
  }
  for (std::size_t j = 0; j < frames; ++j) {
    const std::size_t i = j * from.stride;
    if (from.kind.IsFloat()) {
      if (to.format == LibFormat::F32) PutFloat(to, j, from.floats[i]);  // unchanged
      else PutInt(to, j, Quantize(from.floats[i], toBits, clips));
      continue;
    }
    // The file's own sample: the top `bits` bits of the left-justified word.
    const std::int32_t s = from.ints[i] >> (32 - from.kind.bits);
    if (to.format == LibFormat::F32) PutFloat(to, j, Dequantize(s, from.kind.bits));
    else PutInt(to, j, Requantize(s, from.kind.bits, toBits, clips));
  }
}

void FromLibrary(LibLane from, FileLane to, std::size_t frames, Clips& clips) {
  const int fromBits = LibBits(from.format);
  for (std::size_t j = 0; j < frames; ++j) {
    const std::size_t i = j * to.stride;
    if (from.format == LibFormat::F32) {
      const float x = GetFloat(from, j);
      if (to.kind.IsFloat()) to.floats[i] = x;  // unchanged
      else to.ints[i] = Requantize(Quantize(x, to.kind.bits, clips), to.kind.bits, 32, clips);
      continue;
    }
    const std::int32_t s = GetInt(from, j);
    if (to.kind.IsFloat()) {
      to.floats[i] = Dequantize(s, fromBits);
      continue;
    }
    // Requantize to the file's depth, then left-justify: libsndfile writes
    // the top bits of the word.
    const std::int32_t q = Requantize(s, fromBits, to.kind.bits, clips);
    to.ints[i] = Requantize(q, to.kind.bits, 32, clips);
  }
}

double PeakLevel(LibLane lane, std::size_t frames) {
  double peak = 0.0;
  for (std::size_t j = 0; j < frames; ++j) {
    const double v = lane.format == LibFormat::F32
                         ? std::fabs(static_cast<double>(GetFloat(lane, j)))
                         : std::fabs(static_cast<double>(GetInt(lane, j)));
    if (v > peak) peak = v;
  }
  return lane.format == LibFormat::F32 ? peak : peak / FullScale(LibBits(lane.format));
}

double PeakLevel(FileLane lane, std::size_t frames) {
  if (lane.kind.IsFloat()) {
    double peak = 0.0;
    for (std::size_t j = 0; j < frames; ++j) peak = std::max(peak, std::fabs(static_cast<double>(lane.floats[j * lane.stride])));
    return peak;
  }
  std::int64_t peak = 0;  // of the left-justified words
  for (std::size_t j = 0; j < frames; ++j) peak = std::max(peak, std::abs(std::int64_t{lane.ints[j * lane.stride]}));
  return static_cast<double>(peak) * kWordScale;
}

std::uint64_t CountAtCeiling(LibLane lane, std::size_t frames) {
  const std::int32_t ceiling = LimiterCeiling(lane.format);
  if (ceiling == 0) return 0;
  std::uint64_t n = 0;
  for (std::size_t j = 0; j < frames; ++j) {
    const std::int32_t s = GetInt(lane, j);
    if (s == ceiling || s == -ceiling) ++n;
  }
  return n;
}

}  // namespace enhance
