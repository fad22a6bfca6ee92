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

// Both samples +0 exactly; only then is the next state a function of the
// histories alone.
inline bool ZeroFrame(const float* inL, const float* inR, int32_t j) {
  uint32_t l, r;
  std::memcpy(&l, inL + j, sizeof l);
  std::memcpy(&r, inR + j, sizeof r);
  return (l | r) == 0;
}

// Bit j of the result: frame i + j is a zero frame, for j < 4.
inline int ZeroFrames4(const float* inL, const float* inR, int32_t i) {
#if defined(__SSE2__)
  const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(inL + i));
  const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(inR + i));
  const __m128i zero = _mm_cmpeq_epi32(_mm_or_si128(l, r), _mm_setzero_si128());
  return _mm_movemask_ps(_mm_castsi128_ps(zero));
#else
  int bits = 0;
  for (int j = 0; j < 4; ++j) bits |= ZeroFrame(inL, inR, i + j) << j;
  return bits;
#endif
}

// The end of the run of zero frames that starts at i (at most n).
int32_t ZeroRunEnd(const float* inL, const float* inR, int32_t i, int32_t n) {
#if defined(__SSE2__)
  // Sixteen frames a test while the run goes on.
  for (; i + 16 <= n; i += 16) {
    __m128i any = _mm_setzero_si128();
    for (int32_t j = 0; j < 16; j += 4) {
      any = _mm_or_si128(any, _mm_loadu_si128(reinterpret_cast<const __m128i*>(inL + i + j)));
      any = _mm_or_si128(any, _mm_loadu_si128(reinterpret_cast<const __m128i*>(inR + i + j)));
    }
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(any, _mm_setzero_si128())) != 0xFFFF) break;
  }
#endif
  while (i + 4 <= n && ZeroFrames4(inL, inR, i) == 0xF) i += 4;
  while (i < n && ZeroFrame(inL, inR, i)) ++i;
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

void Kernel(const float* inL, const float* inR, float* outL, float* outR, int32_t n,
            EnhancerState* state) {
  if (n <= 0) return;
  RunLanes(static_cast<LaneEncoding>(state->lanes), inL, inR, outL, outR, n, state);
}

void ReferenceFrame(const float* inL, const float* inR, float* outL, float* outR, int32_t j,
                    EnhancerState* state) {
  const float* in[2] = {inL + j, inR + j};
  float* out[2] = {outL + j, outR + j};
  ProcessEnhancerReference(in, out, 1, state);
}

// Frames [i, n) while counting zero frames or after giving up: the chain as
// usual. Returns where the search takes over (n if it does not).
int32_t RunSignal(const float* inL, const float* inR, float* outL, float* outR, int32_t i,
                  int32_t n, EnhancerState* state) {
  SilenceTracker& t = state->silence;
  int32_t end = i;
  bool searching = false;
  while (end < n) {
#if defined(__SSE2__)
    // Sixteen frames at a time while none of them is a zero frame.
    if (end + 16 <= n) {
      __m128i zero = _mm_setzero_si128();
      for (int32_t j = 0; j < 16; j += 4) {
        const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(inL + end + j));
        const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(inR + end + j));
        zero = _mm_or_si128(zero, _mm_cmpeq_epi32(_mm_or_si128(l, r), _mm_setzero_si128()));
      }
      if (_mm_movemask_epi8(zero) == 0) {
        t.zeroFrames = 0;
        t.mode = SILENCE_COUNTING;
        end += 16;
        continue;
      }
    }
#endif
    if (end + 4 <= n) {
      // Four frames at once where no zero frame or only zero frames come.
      const int zeros = ZeroFrames4(inL, inR, end);
      if (zeros == 0) {
        t.zeroFrames = 0;
        t.mode = SILENCE_COUNTING;
        end += 4;
        continue;
      }
      if (zeros == 0xF && (t.mode != SILENCE_COUNTING || t.zeroFrames + 4 < kSilenceDetectAfter)) {
        t.zeroFrames += t.mode == SILENCE_COUNTING ? 4 : 0;
        end += 4;
        continue;
      }
    }
    if (!ZeroFrame(inL, inR, end)) {
      t.zeroFrames = 0;
      t.mode = SILENCE_COUNTING;
    } else if (t.mode == SILENCE_COUNTING && ++t.zeroFrames == kSilenceDetectAfter) {
      ++end;
      searching = true;
      break;
    }
    ++end;
  }
  Kernel(inL + i, inR + i, outL + i, outR + i, end - i, state);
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
      Kernel(kSilence, kSilence, t.outputs[0] + j, t.outputs[1] + j, k, state);
    }
  }
  RestartSilenceTracker(state);
}

void ProcessEnhancerKernel(const float* const inputs[2], float* const outputs[2],
                           int32_t frameCount, EnhancerState* state) {
  if (frameCount <= 0) return;
  if (state->liveParams.bypass != 0.0f) {
    ProcessEnhancerReference(inputs, outputs, frameCount, state);
    return;
  }
  Kernel(inputs[0], inputs[1], outputs[0], outputs[1], frameCount, state);
}

void ProcessEnhancer(const float* const inputs[2], float* const outputs[2],
                     int32_t frameCount, EnhancerState* state) {
  if (frameCount <= 0) return;
  if (state->liveParams.bypass != 0.0f) {
    ProcessEnhancerReference(inputs, outputs, frameCount, state);
    return;
  }
  const float* inL = inputs[0];
  const float* inR = inputs[1];
  float* outL = outputs[0];
  float* outR = outputs[1];
  SilenceTracker& t = state->silence;
  int32_t i = 0;
  while (i < frameCount) {
    if (t.mode == SILENCE_COUNTING || t.mode == SILENCE_GIVEN_UP) {
      i = RunSignal(inL, inR, outL, outR, i, frameCount, state);
      continue;
    }
    if (!ZeroFrame(inL, inR, i)) {
      // Signal again: from exact histories on, the chain as usual.
      SettleSilence(state);
      continue;
    }
    if (t.mode == SILENCE_SEARCHING) {
      // Brent: compare with a snapshot, renewed whenever the distance to it
      // reaches the next power of two.
      ReferenceFrame(inL, inR, outL, outR, i, state);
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
      int32_t k = ZeroRunEnd(inL, inR, i, frameCount) - i;
      if (k > t.period - t.phase) k = t.period - t.phase;
      Kernel(inL + i, inR + i, outL + i, outR + i, k, state);
      CopyFloats(t.outputs[0] + t.phase, outL + i, k);
      CopyFloats(t.outputs[1] + t.phase, outR + i, k);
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
    const int32_t end = ZeroRunEnd(inL, inR, i, frameCount);
    while (i < end) {
      int32_t k = t.span - t.phase;
      if (k > end - i) k = end - i;
      CopyFloats(outL + i, t.outputs[0] + t.phase, k);
      CopyFloats(outR + i, t.outputs[1] + t.phase, k);
      i += k;
      t.phase += k;
      if (t.phase == t.span) t.phase = 0;
    }
  }
}

}  // namespace mse
