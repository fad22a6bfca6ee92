// The lane schedule in SSE2 encoding, the choice of encoding and the
// lanes' coefficients.
#include "dsp/enhancer_lanes.h"

#include "dsp/enhancer.h"

#if defined(__SSE2__)
#define MSE_LANES_ENTRY RunLanesSse2
#include "dsp/enhancer_lanes.inc"
#endif

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <cpuid.h>
#define MSE_HAVE_CPUID 1
#endif

namespace mse {

// Defined in enhancer_lanes_avx.cpp, which is built for x86 only.
void RunLanesAvx(const FrameSource& in, const FrameSink& out, int32_t n, EnhancerState* state);

namespace {

#if defined(MSE_HAVE_CPUID)
// AVX needs the processor's support and the operating system's (it saves
// the wider registers on a switch: XCR0 bits 1 and 2).
bool AvxUsable() {
  unsigned eax, ebx, ecx, edx;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
  const unsigned kOsxsave = 1u << 27, kAvx = 1u << 28;
  if ((ecx & (kOsxsave | kAvx)) != (kOsxsave | kAvx)) return false;
  unsigned lo, hi;
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  return (lo & 6u) == 6u;
}
#endif

}  // namespace

LaneEncoding DetectLaneEncoding() {
#if defined(MSE_HAVE_CPUID) && defined(MSE_LANES_AVX)
  if (AvxUsable()) return LANES_AVX;
#endif
#if defined(__SSE2__)
  return LANES_SSE2;
#else
  return LANES_NONE;
#endif
}

// Side lanes: the two paths' crossover sections 1 (both the same crossover),
// their equaliser sections 1, then the same for sections 2. Mid lanes: mid
// section 2, mid section 1 and two idle lanes, whose zero coefficients keep
// them off everything that is read.
void DesignLanes(EnhancerState* state) {
  const int32_t r = RateIndex(state->sampleRate);
  const BiquadCoefficients* X = state->crossover[r];
  const BiquadCoefficients* T2 = SideEqTable[r];
  const BiquadCoefficients* T3 = SecondSideEqTable[r];
  const BiquadCoefficients* side[8] = {&X[0], &X[0], &T2[0], &T3[0],
                                       &X[1], &X[1], &T2[1], &T3[1]};
  const BiquadCoefficients* mid[2] = {&MidEqTable[r][1], &MidEqTable[r][0]};
  LaneCoefficients& c = state->laneCoefficients;
  for (int i = 0; i < 8; ++i) {
    c.side[0][i] = side[i]->b0;
    c.side[1][i] = side[i]->b1;
    c.side[2][i] = side[i]->b2;
    c.side[3][i] = side[i]->negA1;
    c.side[4][i] = side[i]->negA2;
  }
  for (int i = 0; i < 4; ++i) {
    c.mid[0][i] = i < 2 ? mid[i]->b1 : 0.0f;
    c.mid[1][i] = i < 2 ? mid[i]->b2 : 0.0f;
    c.mid[2][i] = i < 2 ? mid[i]->negA1 : 0.0f;
    c.mid[3][i] = i < 2 ? mid[i]->negA2 : 0.0f;
  }
}

bool LaneEncodingAvailable(LaneEncoding encoding) {
  switch (encoding) {
    case LANES_NONE:
      return true;
    case LANES_SSE2:
#if defined(__SSE2__)
      return true;
#else
      return false;
#endif
    case LANES_AVX:
#if defined(MSE_HAVE_CPUID) && defined(MSE_LANES_AVX)
      return AvxUsable();
#else
      return false;
#endif
  }
  return false;
}

void RunLanes(LaneEncoding encoding, const FrameSource& in, const FrameSink& out, int32_t n,
              EnhancerState* state) {
#if defined(MSE_LANES_AVX)
  if (encoding == LANES_AVX) {
    RunLanesAvx(in, out, n, state);
    return;
  }
#endif
#if defined(__SSE2__)
  if (encoding == LANES_SSE2) {
    RunLanesSse2(in, out, n, state);
    return;
  }
#endif
  // Frame by frame, wherever the samples lie.
  for (int32_t j = 0; j < n; ++j) {
    const float* frameIn[2] = {in.left + j * in.stride, in.right + j * in.stride};
    float* frameOut[2] = {out.left + j * out.stride, out.right + j * out.stride};
    ProcessEnhancerReference(frameIn, frameOut, 1, state);
  }
}

}  // namespace mse
