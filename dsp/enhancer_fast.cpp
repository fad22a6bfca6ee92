// The chain with its ten sections run side by side in SIMD lanes, and the
// silence tracker that replays settled silence instead of computing it.
//
// Every lane performs exactly the single-precision operations of one
// section in the order of the straightforward chain, so the results match
// it bit for bit; only the schedule differs.
#include <cstring>

#include "dsp/enhancer.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace mse {
namespace {

#if defined(__SSE2__)

// Three chains of sections, one section per lane:
//   side:   side crossover 1, 2, side equaliser 1, 2
//   second: second crossover 1, 2, second equaliser 1, 2
//   mid:    mid equaliser 1, 2, and two idle lanes held at zero
// Lane k runs kLag * k samples behind lane 0. A lane's input is what lane
// k - 1 produced kLag steps earlier, so the additions that pass a sample
// from section to section leave the critical path; what remains per step is
// each section's own feedback (one product and two additions). Three steps
// of lag cover the longest hand-over (the side gain's two products, the
// first product and four additions).
constexpr int32_t kLag = 3;  // the hand-over register below is z3
constexpr int32_t kDepth = 3 * kLag;  // lane 3's delay
constexpr int32_t kChunk = 64;        // frames per pass over the rings
constexpr int32_t kRing = 2 * kChunk;  // a chunk being filled, one being emptied
constexpr int32_t kRingMask = kRing - 1;
static_assert(kRing == 2 * kChunk && (kChunk & (kChunk - 1)) == 0, "two chunks, a power of two");

struct Lanes {
  __m128 x1, x2, y1, y2;  // each lane's own history
  // Outputs of the last three steps, which the next lane takes as input.
  // Between ramps z1 and z2 equal y1 and y2 and only z3 is kept.
  __m128 z1, z2, z3;
};

struct LaneCoefficients {
  __m128 b0, b1, b2, negA1, negA2;
  // Each lane's input times scale1, then times scale2; for the mid chain,
  // whose lanes 2 and 3 idle at zero, scale1 is a mask instead.
  __m128 scale1, scale2;
};

inline __m128 Lane4(float a, float b, float c, float d) { return _mm_setr_ps(a, b, c, d); }

LaneCoefficients ChainCoefficients(const BiquadCoefficients* first,
                                   const BiquadCoefficients* second, float scale1,
                                   float scale2) {
  LaneCoefficients c;
  c.b0 = Lane4(first[0].b0, first[1].b0, second[0].b0, second[1].b0);
  c.b1 = Lane4(first[0].b1, first[1].b1, second[0].b1, second[1].b1);
  c.b2 = Lane4(first[0].b2, first[1].b2, second[0].b2, second[1].b2);
  c.negA1 = Lane4(first[0].negA1, first[1].negA1, second[0].negA1, second[1].negA1);
  c.negA2 = Lane4(first[0].negA2, first[1].negA2, second[0].negA2, second[1].negA2);
  // The hand-over between the two cascades carries the side gains; every
  // other hand-over is the plain output (times 1, which is exact).
  c.scale1 = Lane4(1.0f, 1.0f, scale1, 1.0f);
  c.scale2 = Lane4(1.0f, 1.0f, scale2, 1.0f);
  return c;
}

LaneCoefficients MidCoefficients(const BiquadCoefficients* t) {
  LaneCoefficients c;
  c.b0 = Lane4(t[0].b0, t[1].b0, 0.0f, 0.0f);
  c.b1 = Lane4(t[0].b1, t[1].b1, 0.0f, 0.0f);
  c.b2 = Lane4(t[0].b2, t[1].b2, 0.0f, 0.0f);
  c.negA1 = Lane4(t[0].negA1, t[1].negA1, 0.0f, 0.0f);
  c.negA2 = Lane4(t[0].negA2, t[1].negA2, 0.0f, 0.0f);
  c.scale1 = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, 0, 0));  // a mask here
  c.scale2 = _mm_set1_ps(1.0f);
  return c;
}

// Lanes (first[0], first[1], second[0], second[1]) from two cascade
// histories of six floats: section j's inputs at 2j, 2j+1, outputs at 2j+2,
// 2j+3.
Lanes LoadLanes(const float* first, const float* second) {
  Lanes s;
  s.x1 = Lane4(first[0], first[2], second[0], second[2]);
  s.x2 = Lane4(first[1], first[3], second[1], second[3]);
  s.y1 = Lane4(first[2], first[4], second[2], second[4]);
  s.y2 = Lane4(first[3], first[5], second[3], second[5]);
  s.z1 = s.z2 = s.z3 = _mm_setzero_ps();
  return s;
}

Lanes LoadMidLanes(const float* h) {
  Lanes s;
  s.x1 = Lane4(h[0], h[2], 0.0f, 0.0f);
  s.x2 = Lane4(h[1], h[3], 0.0f, 0.0f);
  s.y1 = Lane4(h[2], h[4], 0.0f, 0.0f);
  s.y2 = Lane4(h[3], h[5], 0.0f, 0.0f);
  s.z1 = s.z2 = s.z3 = _mm_setzero_ps();
  return s;
}

// Back into cascade form once every lane has reached the same sample.
void StoreLanes(const Lanes& s, float* first, float* second) {
  alignas(16) float x1[4], x2[4], y1[4], y2[4];
  _mm_store_ps(x1, s.x1);
  _mm_store_ps(x2, s.x2);
  _mm_store_ps(y1, s.y1);
  _mm_store_ps(y2, s.y2);
  first[0] = x1[0];
  first[1] = x2[0];
  first[2] = x1[1];
  first[3] = x2[1];
  first[4] = y1[1];
  first[5] = y2[1];
  if (second == nullptr) return;
  second[0] = x1[2];
  second[1] = x2[2];
  second[2] = x1[3];
  second[3] = x2[3];
  second[4] = y1[3];
  second[5] = y2[3];
}

inline __m128 Select(__m128 mask, __m128 a, __m128 b) {
  return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
}

// One step of every lane of a chain: lane 0 takes `ext`, lane k the output
// of lane k - 1 from kLag steps ago. With kMasked, lanes outside `active`
// keep their histories (the ramps at the start and end of a block).
// A lane's input: lane 0 takes `ext`, lane k the output of lane k - 1
// from kLag steps ago (`feed`), times the hand-over gains.
template <bool kIdleLanes>
inline __m128 Input(__m128 feed, const LaneCoefficients& c, const float* ext) {
  __m128 x = _mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(feed), 4));
  x = _mm_move_ss(x, _mm_load_ss(ext));
  if (kIdleLanes) return _mm_and_ps(x, c.scale1);
  x = _mm_mul_ps(x, c.scale1);
  return _mm_mul_ps(x, c.scale2);
}

// ((b0 x + b1 x1) + b2 x2): the part of a section's sum that its own
// outputs do not enter.
inline __m128 FeedForward(const LaneCoefficients& c, __m128 x, __m128 x1, __m128 x2) {
  __m128 y = _mm_mul_ps(c.b0, x);
  y = _mm_add_ps(y, _mm_mul_ps(c.b1, x1));
  return _mm_add_ps(y, _mm_mul_ps(c.b2, x2));
}

// (ff + negA1 y1) + negA2 y2: the rest of the sum, in the same order.
inline __m128 Feedback(const LaneCoefficients& c, __m128 ff, __m128 y1, __m128 y2) {
  __m128 y = _mm_add_ps(ff, _mm_mul_ps(c.negA1, y1));
  return _mm_add_ps(y, _mm_mul_ps(c.negA2, y2));
}

// One step of every lane of a chain where lanes outside `active` keep their
// histories (the ramps at the start and end of a block).
template <bool kIdleLanes>
inline __m128 RampLanes(Lanes& s, const LaneCoefficients& c, const float* ext, __m128 active) {
  const __m128 x = Input<kIdleLanes>(s.z3, c, ext);
  const __m128 y = Feedback(c, FeedForward(c, x, s.x1, s.x2), s.y1, s.y2);
  s.x2 = Select(active, s.x1, s.x2);
  s.x1 = Select(active, x, s.x1);
  s.y2 = Select(active, s.y1, s.y2);
  s.y1 = Select(active, y, s.y1);
  s.z3 = s.z2;
  s.z2 = s.z1;
  s.z1 = y;
  return y;
}

inline void StoreLane3(float* p, __m128 v) { _mm_store_ss(p, _mm_shuffle_ps(v, v, 0xFF)); }
inline void StoreLane1(float* p, __m128 v) { _mm_store_ss(p, _mm_shuffle_ps(v, v, 0x55)); }

// Frame-wise values of the chain kept between the passes, by frame index
// modulo kRing.
struct Rings {
  alignas(16) float mid[kRing];
  alignas(16) float side[kRing];
  alignas(16) float side2[kRing];
  alignas(16) float mid2[kRing];
  alignas(16) float midEq[kRing];
  alignas(16) float sideEq[kRing];
  alignas(16) float side2Eq[kRing];
};

struct Factors {
  float a, s, m;
  EnhancerGains g;
};

// Input scaling and the two mid/side splits of frames [p, p + k), the
// operations of the straightforward chain in its order.
void Split(const float* inL, const float* inR, int32_t p, int32_t k, const Factors& f,
           Rings& r) {
  const int32_t o = p & kChunk;  // p is a multiple of kChunk: 0 or kChunk
  const __m128 a = _mm_set1_ps(f.a);
  const __m128 gI = _mm_set1_ps(f.g.secondIn);
  const int32_t whole = k & ~3;
  for (int32_t i = 0; i < whole; i += 4) {
    __m128 pL = _mm_mul_ps(a, _mm_loadu_ps(inL + p + i));
    __m128 pR = _mm_mul_ps(a, _mm_loadu_ps(inR + p + i));
    _mm_store_ps(r.mid + o + i, _mm_add_ps(pL, pR));
    _mm_store_ps(r.side + o + i, _mm_sub_ps(pL, pR));
    __m128 qL = _mm_mul_ps(pL, gI);
    __m128 qR = _mm_mul_ps(pR, gI);
    _mm_store_ps(r.mid2 + o + i, _mm_add_ps(qL, qR));
    _mm_store_ps(r.side2 + o + i, _mm_sub_ps(qL, qR));
  }
  for (int32_t i = whole; i < k; ++i) {
    const int32_t x = (o + i) & kRingMask;
    float pL = f.a * inL[p + i];
    float pR = f.a * inR[p + i];
    r.mid[x] = pL + pR;
    r.side[x] = pL - pR;
    float qL = pL * f.g.secondIn;
    float qR = pR * f.g.secondIn;
    r.mid2[x] = qL + qR;
    r.side2[x] = qL - qR;
  }
}

// Recombination of frames [q, q + k) into left and right.
void Combine(const Rings& r, int32_t q, int32_t k, const Factors& f, float* outL,
             float* outR) {
  const int32_t o = q & kChunk;  // q is a multiple of kChunk: 0 or kChunk
  const __m128 gM = _mm_set1_ps(f.g.secondMix);
  const __m128 m = _mm_set1_ps(f.m);
  const __m128 gO = _mm_set1_ps(f.g.output);
  const int32_t whole = k & ~3;
  for (int32_t i = 0; i < whole; i += 4) {
    __m128 side2Eq = _mm_load_ps(r.side2Eq + o + i);
    __m128 mid2 = _mm_load_ps(r.mid2 + o + i);
    __m128 sideEq = _mm_load_ps(r.sideEq + o + i);
    __m128 midEq = _mm_load_ps(r.midEq + o + i);
    __m128 left = _mm_add_ps(side2Eq, mid2);
    left = _mm_mul_ps(left, gM);
    left = _mm_add_ps(left, _mm_add_ps(sideEq, midEq));
    left = _mm_mul_ps(left, m);
    left = _mm_mul_ps(left, gO);
    __m128 right = _mm_sub_ps(mid2, side2Eq);
    right = _mm_mul_ps(right, gM);
    right = _mm_add_ps(right, _mm_sub_ps(midEq, sideEq));
    right = _mm_mul_ps(right, m);
    right = _mm_mul_ps(right, gO);
    _mm_storeu_ps(outL + q + i, left);
    _mm_storeu_ps(outR + q + i, right);
  }
  for (int32_t i = whole; i < k; ++i) {
    const int32_t x = (o + i) & kRingMask;
    float left = r.side2Eq[x] + r.mid2[x];
    left = left * f.g.secondMix;
    float firstL = r.sideEq[x] + r.midEq[x];
    left = left + firstL;
    left = left * f.m;
    left = left * f.g.output;
    float right = r.mid2[x] - r.side2Eq[x];
    right = right * f.g.secondMix;
    float firstR = r.midEq[x] - r.sideEq[x];
    right = right + firstR;
    right = right * f.m;
    right = right * f.g.output;
    outL[q + i] = left;
    outR[q + i] = right;
  }
}

const float kZeroInput = 0.0f;

struct Pipeline {
  Lanes side, second, mid;
  LaneCoefficients sideC, secondC, midC;
  int32_t n;
  __m128i lags;
};

// A step at which some lane lies before frame 0 or after frame n - 1.
void RampStep(Pipeline& pl, Rings& r, int32_t t) {
  const __m128i sample = _mm_sub_epi32(_mm_set1_epi32(t), pl.lags);
  const __m128i started = _mm_cmpgt_epi32(sample, _mm_set1_epi32(-1));
  const __m128i notDone = _mm_cmpgt_epi32(_mm_set1_epi32(pl.n), sample);
  const __m128 active = _mm_castsi128_ps(_mm_and_si128(started, notDone));
  const int32_t e = t & kRingMask;
  const bool fresh = t < pl.n;
  __m128 ys = RampLanes<false>(pl.side, pl.sideC, fresh ? r.side + e : &kZeroInput, active);
  __m128 y2 = RampLanes<false>(pl.second, pl.secondC, fresh ? r.side2 + e : &kZeroInput, active);
  __m128 ym = RampLanes<true>(pl.mid, pl.midC, fresh ? r.mid + e : &kZeroInput, active);
  const int32_t last = t - kDepth;
  if (last >= 0 && last < pl.n) {
    StoreLane3(r.sideEq + (last & kRingMask), ys);
    StoreLane3(r.side2Eq + (last & kRingMask), y2);
  }
  const int32_t midDone = t - kLag;
  if (midDone >= 0 && midDone < pl.n) StoreLane1(r.midEq + (midDone & kRingMask), ym);
}

// A steady step of one chain, the history registers passed in the roles
// they hold at this step. The step leaves its input in x2's register and
// its output in z's, so the next step finds its x1, x2 in (x2, x1) and its
// y1, y2, z in (z, y1, y2): the callers rotate the roles instead of moving
// values, and six steps bring every register back to its first role.
template <bool kIdleLanes>
inline __m128 SteadyStep(const LaneCoefficients& c, const float* ext, __m128& x1, __m128& x2,
                         __m128& y1, __m128& y2, __m128& z) {
  __m128 x = _mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(z), 4));
  x = _mm_move_ss(x, _mm_load_ss(ext));
  // The mid chain's idle lanes have zero coefficients and feed no lane that
  // is read, so between the ramps they need no mask.
  if (!kIdleLanes) {
    x = _mm_mul_ps(x, c.scale1);
    x = _mm_mul_ps(x, c.scale2);
  }
  const __m128 y = Feedback(c, FeedForward(c, x, x1, x2), y1, y2);
  x2 = x;
  z = y;
  return y;
}

struct Regs {
  __m128 a, b;     // x1, x2 at the first of six steps
  __m128 p, q, r;  // y1, y2, z there
};

inline Regs FromLanes(const Lanes& s) { return Regs{s.x1, s.x2, s.y1, s.y2, s.z3}; }

inline void ToLanes(const Regs& g, Lanes& s) {
  s.x1 = g.a;
  s.x2 = g.b;
  s.y1 = g.p;
  s.y2 = g.q;
  s.z3 = g.r;
  s.z1 = s.y1;
  s.z2 = s.y2;
}

// Step t of all three chains, with the chains' registers in the roles
// (x1, x2) = (A, B), (y1, y2, z) = (P, Q, R).
#define MSE_STEP(t, A, B, P, Q, R)                                                         \
  do {                                                                                     \
    const int32_t e_ = (t) & kRingMask;                                                    \
    const __m128 ys_ = SteadyStep<false>(pl.sideC, r.side + e_, sd.A, sd.B, sd.P, sd.Q, sd.R); \
    const __m128 y2_ = SteadyStep<false>(pl.secondC, r.side2 + e_, sc.A, sc.B, sc.P, sc.Q, sc.R); \
    const __m128 ym_ = SteadyStep<true>(pl.midC, r.mid + e_, md.A, md.B, md.P, md.Q, md.R); \
    StoreLane3(r.sideEq + (((t) - kDepth) & kRingMask), ys_);                              \
    StoreLane3(r.side2Eq + (((t) - kDepth) & kRingMask), y2_);                             \
    StoreLane1(r.midEq + (((t) - kLag) & kRingMask), ym_);                                 \
  } while (0)

// Steps [t0, t1), t1 > t0, all lanes inside the block.
void SteadySteps(Pipeline& pl, Rings& r, int32_t t0, int32_t t1) {
  Regs sd = FromLanes(pl.side), sc = FromLanes(pl.second), md = FromLanes(pl.mid);
  int32_t t = t0;
  for (; t + 6 <= t1; t += 6) {
    MSE_STEP(t + 0, a, b, p, q, r);
    MSE_STEP(t + 1, b, a, r, p, q);
    MSE_STEP(t + 2, a, b, q, r, p);
    MSE_STEP(t + 3, b, a, p, q, r);
    MSE_STEP(t + 4, a, b, r, p, q);
    MSE_STEP(t + 5, b, a, q, r, p);
  }
  for (; t < t1; ++t) {
    MSE_STEP(t, a, b, p, q, r);
    Regs* chains[3] = {&sd, &sc, &md};
    for (Regs* g : chains) {
      const __m128 x = g->b;
      g->b = g->a;
      g->a = x;
      const __m128 y = g->r;
      g->r = g->q;
      g->q = g->p;
      g->p = y;
    }
  }
  ToLanes(sd, pl.side);
  ToLanes(sc, pl.second);
  ToLanes(md, pl.mid);
}
#undef MSE_STEP

void Steps(Pipeline& pl, Rings& r, int32_t t0, int32_t t1) {
  int32_t t = t0;
  for (; t < t1 && t < kDepth; ++t) RampStep(pl, r, t);
  if (t < t1 && t < pl.n) {
    const int32_t end = t1 < pl.n ? t1 : pl.n;
    SteadySteps(pl, r, t, end);
    t = end;
  }
  for (; t < t1; ++t) RampStep(pl, r, t);
}

void RunLanes(const float* inL, const float* inR, float* outL, float* outR, int32_t n,
              EnhancerState* state) {
  Factors f;
  f.a = kInputScale;
  f.s = kSideBoost;
  f.m = kOutputMakeUp;
  f.g = state->gains;
  const int32_t rate = RateIndex(state->sampleRate);
  const BiquadCoefficients* X = state->crossover[rate];

  Pipeline pl;
  pl.sideC = ChainCoefficients(X, SideEqTable[rate], f.s, f.g.side);
  pl.secondC = ChainCoefficients(X, SecondSideEqTable[rate], f.s, f.g.secondSide);
  pl.midC = MidCoefficients(MidEqTable[rate]);
  pl.side = LoadLanes(state->sideCrossoverHistory, state->sideEqHistory);
  pl.second = LoadLanes(state->secondCrossoverHistory, state->secondEqHistory);
  pl.mid = LoadMidLanes(state->midHistory);
  pl.n = n;
  pl.lags = _mm_setr_epi32(0, kLag, 2 * kLag, 3 * kLag);

  Rings r;
  int32_t q = 0;  // first frame not yet recombined
  for (int32_t p = 0; p < n; p += kChunk) {
    const int32_t k = n - p < kChunk ? n - p : kChunk;
    Split(inL, inR, p, k, f, r);
    Steps(pl, r, p, p + k);
    // Whole chunks whose last frame has left lane 3.
    while (q + kChunk <= p + k - kDepth) {
      Combine(r, q, kChunk, f, outL, outR);
      q += kChunk;
    }
  }
  Steps(pl, r, n, n + kDepth);
  while (q < n) {
    const int32_t k = n - q < kChunk ? n - q : kChunk;
    Combine(r, q, k, f, outL, outR);
    q += k;
  }
  StoreLanes(pl.side, state->sideCrossoverHistory, state->sideEqHistory);
  StoreLanes(pl.second, state->secondCrossoverHistory, state->secondEqHistory);
  StoreLanes(pl.mid, state->midHistory, nullptr);
}

#endif  // __SSE2__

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
  while (i + 4 <= n && ZeroFrames4(inL, inR, i) == 0xF) i += 4;
  while (i < n && ZeroFrame(inL, inR, i)) ++i;
  return i;
}

// dst[0, k) = src[0, k), without handing the copy to the C library.
void CopyFloats(float* dst, const float* src, int32_t k) {
  int32_t j = 0;
#if defined(__SSE2__)
  for (; j + 4 <= k; j += 4) _mm_storeu_ps(dst + j, _mm_loadu_ps(src + j));
#endif
  for (; j < k; ++j) dst[j] = src[j];
}

void Kernel(const float* inL, const float* inR, float* outL, float* outR, int32_t n,
            EnhancerState* state) {
  if (n <= 0) return;
#if defined(__SSE2__)
  RunLanes(inL, inR, outL, outR, n, state);
#else
  const float* in[2] = {inL, inR};
  float* out[2] = {outL, outR};
  ProcessEnhancerReference(in, out, n, state);
#endif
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
    // The histories stand at the start of the period: run them on through
    // the frames replayed since. Their outputs are the table's own.
    for (int32_t j = 0; j < t.phase; j += kSilenceStretch) {
      const int32_t k = t.phase - j < kSilenceStretch ? t.phase - j : kSilenceStretch;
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
        // The histories are back where the period began.
        t.phase = 0;
        t.mode = SILENCE_REPLAYING;
      }
      continue;
    }
    // Replaying the run of zero frames from i, a stretch of the table at a
    // time.
    const int32_t end = ZeroRunEnd(inL, inR, i, frameCount);
    while (i < end) {
      int32_t k = t.period - t.phase;
      if (k > end - i) k = end - i;
      CopyFloats(outL + i, t.outputs[0] + t.phase, k);
      CopyFloats(outR + i, t.outputs[1] + t.phase, k);
      i += k;
      t.phase += k;
      if (t.phase == t.period) t.phase = 0;
    }
  }
}

}  // namespace mse
