// The fast chain: the lane schedule (enhancer_lanes.inc) on signal, and the
// silence tracker that replays settled silence instead of computing it.
#include <cstring>

#include "dsp/enhancer.h"
#include "dsp/enhancer_lanes.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace mse {
namespace {

// The five histories as one array of 30 floats.
void SaveHistories(const EnhancerState* state, float* h) {
  std::memcpy(h + 0, state->midHistory, sizeof state->midHistory);
  std::memcpy(h + 6, state->sideCrossoverHistory, sizeof state->sideCrossoverHistory);
  std::memcpy(h + 12, state->secondCrossoverHistory, sizeof state->secondCrossoverHistory);
  std::memcpy(h + 18, state->sideEqHistory, sizeof state->sideEqHistory);
  std::memcpy(h + 24, state->secondEqHistory, sizeof state->secondEqHistory);
}

// Bit patterns: -0 and +0 lead to different histories. Compared in place,
// without a call into the C library.
bool SameHistories(const EnhancerState* state, const float* h) {
  float now[kEnhancerHistoryFloats];
  SaveHistories(state, now);
  uint32_t differ = 0;
  for (int32_t i = 0; i < kEnhancerHistoryFloats; ++i) {
    uint32_t a, b;
    std::memcpy(&a, now + i, sizeof a);
    std::memcpy(&b, h + i, sizeof b);
    differ |= a ^ b;
  }
  return differ == 0;
}

// Silent input for catching up with a replayed period, a stretch at a time.
constexpr int32_t kSilenceStretch = 256;
const float kSilence[kSilenceStretch] = {};

// Frames from frame j on.
inline FrameSource From(const FrameSource& v, int32_t j) {
  return {v.left + j * v.stride, v.right + j * v.stride, v.stride};
}
inline FrameSink From(const FrameSink& v, int32_t j) {
  return {v.left + j * v.stride, v.right + j * v.stride, v.stride};
}

inline bool Planar(int32_t stride) { return stride == 1; }
inline bool Interleaved(int32_t stride, const float* left, const float* right) {
  return stride == 2 && right == left + 1;
}

// Both samples +0 exactly; only then is the next state a function of the
// histories alone.
inline bool ZeroFrame(const FrameSource& in, int32_t j) {
  uint32_t l, r;
  std::memcpy(&l, in.left + j * in.stride, sizeof l);
  std::memcpy(&r, in.right + j * in.stride, sizeof r);
  return (l | r) == 0;
}

// Bit j of the result: frame i + j is a zero frame, for j < 4.
inline int ZeroFrames4(const FrameSource& in, int32_t i) {
#if defined(__SSE2__)
  if (Planar(in.stride)) {
    const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in.left + i));
    const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in.right + i));
    const __m128i zero = _mm_cmpeq_epi32(_mm_or_si128(l, r), _mm_setzero_si128());
    return _mm_movemask_ps(_mm_castsi128_ps(zero));
  }
  if (Interleaved(in.stride, in.left, in.right)) {
    // Each frame's two samples ORed into its left lane.
    const __m128i f01 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in.left + 2 * i));
    const __m128i f23 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in.left + 2 * i + 4));
    const __m128 a = _mm_castsi128_ps(_mm_or_si128(f01, _mm_srli_epi64(f01, 32)));
    const __m128 b = _mm_castsi128_ps(_mm_or_si128(f23, _mm_srli_epi64(f23, 32)));
    const __m128i frames = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m128i zero = _mm_cmpeq_epi32(frames, _mm_setzero_si128());
    return _mm_movemask_ps(_mm_castsi128_ps(zero));
  }
#endif
  int bits = 0;
  for (int j = 0; j < 4; ++j) bits |= ZeroFrame(in, i + j) << j;
  return bits;
}

// Whether frames [i, i + 16) are all zero frames, tested in one go where
// the layout allows (false otherwise, and the caller tests fewer).
inline bool AllZero16(const FrameSource& in, int32_t i) {
#if defined(__SSE2__)
  const float* blocks[2];
  int32_t count;
  if (Planar(in.stride)) {
    blocks[0] = in.left + i;
    blocks[1] = in.right + i;
    count = 2;
  } else if (Interleaved(in.stride, in.left, in.right)) {
    blocks[0] = in.left + 2 * i;
    blocks[1] = in.left + 2 * i + 16;
    count = 2;
  } else {
    return false;
  }
  __m128i any = _mm_setzero_si128();
  for (int32_t b = 0; b < count; ++b) {
    for (int32_t j = 0; j < 16; j += 4) {
      any = _mm_or_si128(any, _mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks[b] + j)));
    }
  }
  return _mm_movemask_epi8(_mm_cmpeq_epi32(any, _mm_setzero_si128())) == 0xFFFF;
#else
  (void)in;
  (void)i;
  return false;
#endif
}

// The end of the run of zero frames that starts at i (at most n).
int32_t ZeroRunEnd(const FrameSource& in, int32_t i, int32_t n) {
  while (i + 16 <= n && AllZero16(in, i)) i += 16;
  while (i + 4 <= n && ZeroFrames4(in, i) == 0xF) i += 4;
  while (i < n && ZeroFrame(in, i)) ++i;
  return i;
}

// dst[0, k) = src[0, k), without handing the copy to the C library.
void CopyFloats(float* dst, const float* src, int32_t k) {
  int32_t j = 0;
#if defined(__SSE2__)
  for (; j + 16 <= k; j += 16) {
    const __m128 a = _mm_loadu_ps(src + j);
    const __m128 b = _mm_loadu_ps(src + j + 4);
    const __m128 c = _mm_loadu_ps(src + j + 8);
    const __m128 d = _mm_loadu_ps(src + j + 12);
    _mm_storeu_ps(dst + j, a);
    _mm_storeu_ps(dst + j + 4, b);
    _mm_storeu_ps(dst + j + 8, c);
    _mm_storeu_ps(dst + j + 12, d);
  }
  for (; j + 4 <= k; j += 4) _mm_storeu_ps(dst + j, _mm_loadu_ps(src + j));
#endif
  for (; j < k; ++j) dst[j] = src[j];
}

// k frames of the planar table (left, right) into the frames of out.
void WriteFrames(const FrameSink& out, const float* left, const float* right, int32_t k) {
  if (Planar(out.stride)) {
    CopyFloats(out.left, left, k);
    CopyFloats(out.right, right, k);
    return;
  }
  int32_t j = 0;
#if defined(__SSE2__)
  if (Interleaved(out.stride, out.left, out.right)) {
    for (; j + 4 <= k; j += 4) {
      const __m128 l = _mm_loadu_ps(left + j);
      const __m128 r = _mm_loadu_ps(right + j);
      _mm_storeu_ps(out.left + 2 * j, _mm_unpacklo_ps(l, r));
      _mm_storeu_ps(out.left + 2 * j + 4, _mm_unpackhi_ps(l, r));
    }
  }
#endif
  for (; j < k; ++j) {
    out.left[j * out.stride] = left[j];
    out.right[j * out.stride] = right[j];
  }
}

// k frames of src into the planar table (left, right).
void ReadFrames(const FrameSource& src, float* left, float* right, int32_t k) {
  if (Planar(src.stride)) {
    CopyFloats(left, src.left, k);
    CopyFloats(right, src.right, k);
    return;
  }
  int32_t j = 0;
#if defined(__SSE2__)
  if (Interleaved(src.stride, src.left, src.right)) {
    for (; j + 4 <= k; j += 4) {
      const __m128 f01 = _mm_loadu_ps(src.left + 2 * j);
      const __m128 f23 = _mm_loadu_ps(src.left + 2 * j + 4);
      _mm_storeu_ps(left + j, _mm_shuffle_ps(f01, f23, _MM_SHUFFLE(2, 0, 2, 0)));
      _mm_storeu_ps(right + j, _mm_shuffle_ps(f01, f23, _MM_SHUFFLE(3, 1, 3, 1)));
    }
  }
#endif
  for (; j < k; ++j) {
    left[j] = src.left[j * src.stride];
    right[j] = src.right[j * src.stride];
  }
}

void Kernel(const FrameSource& in, const FrameSink& out, int32_t n, EnhancerState* state) {
  if (n <= 0) return;
  RunLanes(static_cast<LaneEncoding>(state->lanes), in, out, n, state);
}

void ReferenceFrame(const FrameSource& in, const FrameSink& out, int32_t j,
                    EnhancerState* state) {
  const float* frameIn[2] = {in.left + j * in.stride, in.right + j * in.stride};
  float* frameOut[2] = {out.left + j * out.stride, out.right + j * out.stride};
  ProcessEnhancerReference(frameIn, frameOut, 1, state);
}

// The start of the run of zero frames that ends at n (n itself if frame
// n - 1 is not a zero frame), at least i.
int32_t ZeroRunStart(const FrameSource& in, int32_t i, int32_t n) {
  while (n - 16 >= i && AllZero16(in, n - 16)) n -= 16;
  while (n - 4 >= i && ZeroFrames4(in, n - 4) == 0xF) n -= 4;
  while (n > i && ZeroFrame(in, n - 1)) --n;
  return n;
}

// Frames [i, n) while counting zero frames or after giving up: the chain as
// usual. Only the zero frames that end the stretch count (a run that ends
// inside it is signal as far as the search goes), so that signal costs one
// test at the end. Returns where the search takes over (n if it does not).
int32_t RunSignal(const FrameSource& in, const FrameSink& out, int32_t i, int32_t n,
                  EnhancerState* state) {
  SilenceTracker& t = state->silence;
  const int32_t run = ZeroRunStart(in, i, n);
  if (run > i) {
    t.mode = SILENCE_COUNTING;
    t.zeroFrames = 0;
  }
  int32_t end = n;
  bool searching = false;
  if (t.mode == SILENCE_COUNTING) {
    const int32_t needed = kSilenceDetectAfter - t.zeroFrames;
    if (n - run >= needed) {
      end = run + needed;
      searching = true;
    } else {
      t.zeroFrames += n - run;
    }
  }
  Kernel(From(in, i), From(out, i), end - i, state);
  if (searching) {
    t.mode = SILENCE_SEARCHING;
    SaveHistories(state, t.snapshot);
    t.power = 1;
    t.lambda = 0;
  }
  return end;
}

}  // namespace

void SettleSilence(EnhancerState* state) {
  SilenceTracker& t = state->silence;
  if (t.mode == SILENCE_REPLAYING) {
    // The histories stand at the start of a period: run them on through
    // the frames replayed since. Their outputs are the table's own.
    const int32_t behind = t.phase % t.period;
    for (int32_t j = 0; j < behind; j += kSilenceStretch) {
      const int32_t k = behind - j < kSilenceStretch ? behind - j : kSilenceStretch;
      Kernel({kSilence, kSilence, 1}, {t.outputs[0] + j, t.outputs[1] + j, 1}, k, state);
    }
  }
  RestartSilenceTracker(state);
}

// Frames copied as they are, bit for bit.
void CopyFrames(const FrameSource& in, const FrameSink& out, int32_t n) {
  for (int32_t j = 0; j < n; ++j) {
    const float l = in.left[j * in.stride];
    const float r = in.right[j * in.stride];
    out.left[j * out.stride] = l;
    out.right[j * out.stride] = r;
  }
}

void ProcessEnhancerKernel(const float* const inputs[2], float* const outputs[2],
                           int32_t frameCount, EnhancerState* state) {
  if (frameCount <= 0) return;
  const FrameSource in = {inputs[0], inputs[1], 1};
  const FrameSink out = {outputs[0], outputs[1], 1};
  if (state->liveParams.bypass != 0.0f) {
    CopyFrames(in, out, frameCount);
    return;
  }
  Kernel(in, out, frameCount, state);
}

void ProcessEnhancer(const float* const inputs[2], float* const outputs[2],
                     int32_t frameCount, EnhancerState* state) {
  ProcessEnhancerFrames({inputs[0], inputs[1], 1}, {outputs[0], outputs[1], 1}, frameCount,
                        state);
}

void ProcessEnhancerFrames(FrameSource in, FrameSink out, int32_t frameCount,
                           EnhancerState* state) {
  if (frameCount <= 0) return;
  if (state->liveParams.bypass != 0.0f) {
    CopyFrames(in, out, frameCount);
    return;
  }
  SilenceTracker& t = state->silence;
  int32_t i = 0;
  while (i < frameCount) {
    if (t.mode == SILENCE_COUNTING || t.mode == SILENCE_GIVEN_UP) {
      i = RunSignal(in, out, i, frameCount, state);
      continue;
    }
    if (!ZeroFrame(in, i)) {
      // Signal again: from exact histories on, the chain as usual.
      SettleSilence(state);
      continue;
    }
    if (t.mode == SILENCE_SEARCHING) {
      // Brent: compare with a snapshot, renewed whenever the distance to it
      // reaches the next power of two.
      ReferenceFrame(in, out, i, state);
      ++i;
      ++t.lambda;
      if (SameHistories(state, t.snapshot)) {
        t.period = t.lambda;
        t.phase = 0;
        t.mode = t.period <= kSilenceMaxPeriod ? SILENCE_RECORDING : SILENCE_GIVEN_UP;
      } else if (t.lambda == t.power) {
        if (t.power >= kSilenceMaxPower) {
          t.mode = SILENCE_GIVEN_UP;
        } else {
          SaveHistories(state, t.snapshot);
          t.power *= 2;
          t.lambda = 0;
        }
      }
      continue;
    }
    if (t.mode == SILENCE_RECORDING) {
      int32_t k = ZeroRunEnd(in, i, frameCount) - i;
      if (k > t.period - t.phase) k = t.period - t.phase;
      const FrameSink written = From(out, i);
      Kernel(From(in, i), written, k, state);
      ReadFrames({written.left, written.right, written.stride}, t.outputs[0] + t.phase,
                 t.outputs[1] + t.phase, k);
      i += k;
      t.phase += k;
      if (t.phase == t.period) {
        // The histories are back where the period began. The table gets
        // the period again as often as it fits.
        t.span = t.period * (kSilenceMaxPeriod / t.period);
        for (int32_t c = 0; c < 2; ++c) {
          for (int32_t j = t.period; j < t.span; j += t.period) {
            CopyFloats(t.outputs[c] + j, t.outputs[c], t.period);
          }
        }
        t.phase = 0;
        t.mode = SILENCE_REPLAYING;
      }
      continue;
    }
    // Replaying the run of zero frames from i, a stretch of the table at a
    // time.
    const int32_t end = ZeroRunEnd(in, i, frameCount);
    while (i < end) {
      int32_t k = t.span - t.phase;
      if (k > end - i) k = end - i;
      WriteFrames(From(out, i), t.outputs[0] + t.phase, t.outputs[1] + t.phase, k);
      i += k;
      t.phase += k;
      if (t.phase == t.span) t.phase = 0;
    }
  }
}

}  // namespace mse
