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

// Ten sections in three vectors of four lanes, one section per lane:
//   crossover: side 1, second 1, side 2, second 2 (the two paths' highpasses)
//   equaliser: side 1, second 1, side 2, second 2 (their equalisers)
//   mid:       mid equaliser 1, 2, and two idle lanes
// Each hand-over (crossover 1 to 2, crossover to equaliser, equaliser 1 to
// 2, mid 1 to 2) takes what the section before produced kLag steps
// earlier, so a stage runs kLag samples behind the one before it and the
// additions that pass a sample on leave the critical path; what remains
// per step is each section's own feedback (one product and two additions).
// Three steps of lag cover the longest hand-over (the side gains' two
// products, the first product and four additions). The two paths share
// every vector, so one pair of products applies both side gains and one
// shuffle passes both paths from crossover to equaliser.
constexpr int32_t kLag = 3;  // the hand-over register below is z3
constexpr int32_t kDepth = 3 * kLag;  // the second equaliser sections' delay
constexpr int32_t kChunk = 64;        // frames per pass over the rings
constexpr int32_t kRing = 2 * kChunk;  // a chunk being filled, one being emptied
constexpr int32_t kRingMask = kRing - 1;
static_assert(kRing == 2 * kChunk && (kChunk & (kChunk - 1)) == 0, "two chunks, a power of two");

struct Lanes {
  __m128 x1, x2, y1, y2;  // each lane's own history
  // Outputs of the last three steps, which the next stage takes as input.
  // Between ramps z1 and z2 equal y1 and y2 and only z3 is kept.
  __m128 z1, z2, z3;
};

struct LaneCoefficients {
  __m128 b0, b1, b2, negA1, negA2;
};

inline __m128 Lane4(float a, float b, float c, float d) { return _mm_setr_ps(a, b, c, d); }

// Lanes (side 1, second 1, side 2, second 2) of two two-section cascades.
LaneCoefficients PairCoefficients(const BiquadCoefficients* side,
                                  const BiquadCoefficients* second) {
  LaneCoefficients c;
  c.b0 = Lane4(side[0].b0, second[0].b0, side[1].b0, second[1].b0);
  c.b1 = Lane4(side[0].b1, second[0].b1, side[1].b1, second[1].b1);
  c.b2 = Lane4(side[0].b2, second[0].b2, side[1].b2, second[1].b2);
  c.negA1 = Lane4(side[0].negA1, second[0].negA1, side[1].negA1, second[1].negA1);
  c.negA2 = Lane4(side[0].negA2, second[0].negA2, side[1].negA2, second[1].negA2);
  return c;
}

// The idle lanes get zero coefficients: they then compute zeros (or NaN
// after a non-finite input) that no lane which is read ever takes in.
LaneCoefficients MidCoefficients(const BiquadCoefficients* t) {
  LaneCoefficients c;
  c.b0 = Lane4(t[0].b0, t[1].b0, 0.0f, 0.0f);
  c.b1 = Lane4(t[0].b1, t[1].b1, 0.0f, 0.0f);
  c.b2 = Lane4(t[0].b2, t[1].b2, 0.0f, 0.0f);
  c.negA1 = Lane4(t[0].negA1, t[1].negA1, 0.0f, 0.0f);
  c.negA2 = Lane4(t[0].negA2, t[1].negA2, 0.0f, 0.0f);
  return c;
}

// Lanes (side 1, second 1, side 2, second 2) from two cascade histories of
// six floats: section j's inputs at 2j, 2j+1, outputs at 2j+2, 2j+3.
Lanes LoadPairLanes(const float* side, const float* second) {
  Lanes s;
  s.x1 = Lane4(side[0], second[0], side[2], second[2]);
  s.x2 = Lane4(side[1], second[1], side[3], second[3]);
  s.y1 = Lane4(side[2], second[2], side[4], second[4]);
  s.y2 = Lane4(side[3], second[3], side[5], second[5]);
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

struct LaneValues {
  alignas(16) float x1[4], x2[4], y1[4], y2[4];
};

LaneValues Spill(const Lanes& s) {
  LaneValues v;
  _mm_store_ps(v.x1, s.x1);
  _mm_store_ps(v.x2, s.x2);
  _mm_store_ps(v.y1, s.y1);
  _mm_store_ps(v.y2, s.y2);
  return v;
}

// Lanes a (section 1) and b (section 2) into one cascade history.
void StoreCascade(const LaneValues& v, int a, int b, float* h) {
  h[0] = v.x1[a];
  h[1] = v.x2[a];
  h[2] = v.x1[b];
  h[3] = v.x2[b];
  h[4] = v.y1[b];
  h[5] = v.y2[b];
}

// Back into cascade form once every lane has reached the same sample.
void StorePairLanes(const Lanes& s, float* side, float* second) {
  const LaneValues v = Spill(s);
  StoreCascade(v, 0, 2, side);
  StoreCascade(v, 1, 3, second);
}

void StoreMidLanes(const Lanes& s, float* h) { StoreCascade(Spill(s), 0, 1, h); }

inline __m128 Select(__m128 mask, __m128 a, __m128 b) {
  return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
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

// The side gains between crossover and equaliser: lanes 2 and 3 times
// (s, s), then times (gS, gS2); lanes 0 and 1 are not passed on.
struct HandOver {
  __m128 boost, gains;
};

// Inputs of one step. Crossover: (side, second side) of the frame, then
// its own first sections' outputs. Equaliser: the crossover's second
// sections' outputs times the side gains, then its own first sections'.
// Mid: the frame's mid, then its first section's output.
inline __m128 CrossoverInput(const float* pair, __m128 crossoverZ) {
  const __m128 e = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(pair)));
  return _mm_movelh_ps(e, crossoverZ);
}

inline __m128 EqualiserInput(__m128 crossoverZ, __m128 equaliserZ, const HandOver& h) {
  __m128 v = _mm_mul_ps(crossoverZ, h.boost);
  v = _mm_mul_ps(v, h.gains);
  return _mm_shuffle_ps(v, equaliserZ, _MM_SHUFFLE(1, 0, 3, 2));
}

inline __m128 MidInput(__m128 midZ, const float* mid) {
  const __m128 x = _mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(midZ), 4));
  return _mm_move_ss(x, _mm_load_ss(mid));
}

// One step where lanes outside `active` keep their histories (the ramps at
// the start and end of a block).
inline __m128 RampLanes(Lanes& s, const LaneCoefficients& c, __m128 x, __m128 active) {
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

// Frame-wise values of the chain kept between the passes, by frame index
// modulo kRing. The two paths' side signals lie in pairs, as the
// crossover's first lanes take them and the equaliser's last lanes give
// them.
struct Rings {
  alignas(16) float mid[kRing];
  alignas(16) float mid2[kRing];
  alignas(16) float midEq[kRing];
  alignas(16) float sides[2 * kRing];  // side, side2 of each frame
  alignas(16) float eqs[2 * kRing];    // sideEq, side2Eq of each frame
};

inline void StorePair(float* p, __m128 v) {
  _mm_storeh_pi(reinterpret_cast<__m64*>(p), v);  // lanes 2, 3
}
inline void StoreLane1(float* p, __m128 v) { _mm_store_ss(p, _mm_shuffle_ps(v, v, 0x55)); }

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
    const __m128 side = _mm_sub_ps(pL, pR);
    __m128 qL = _mm_mul_ps(pL, gI);
    __m128 qR = _mm_mul_ps(pR, gI);
    _mm_store_ps(r.mid2 + o + i, _mm_add_ps(qL, qR));
    const __m128 side2 = _mm_sub_ps(qL, qR);
    _mm_store_ps(r.sides + 2 * (o + i), _mm_unpacklo_ps(side, side2));
    _mm_store_ps(r.sides + 2 * (o + i) + 4, _mm_unpackhi_ps(side, side2));
  }
  for (int32_t i = whole; i < k; ++i) {
    const int32_t x = (o + i) & kRingMask;
    float pL = f.a * inL[p + i];
    float pR = f.a * inR[p + i];
    r.mid[x] = pL + pR;
    r.sides[2 * x] = pL - pR;
    float qL = pL * f.g.secondIn;
    float qR = pR * f.g.secondIn;
    r.mid2[x] = qL + qR;
    r.sides[2 * x + 1] = qL - qR;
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
    const __m128 eqs0 = _mm_load_ps(r.eqs + 2 * (o + i));
    const __m128 eqs1 = _mm_load_ps(r.eqs + 2 * (o + i) + 4);
    __m128 sideEq = _mm_shuffle_ps(eqs0, eqs1, _MM_SHUFFLE(2, 0, 2, 0));
    __m128 side2Eq = _mm_shuffle_ps(eqs0, eqs1, _MM_SHUFFLE(3, 1, 3, 1));
    __m128 mid2 = _mm_load_ps(r.mid2 + o + i);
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
    const float sideEq = r.eqs[2 * x];
    const float side2Eq = r.eqs[2 * x + 1];
    float left = side2Eq + r.mid2[x];
    left = left * f.g.secondMix;
    float firstL = sideEq + r.midEq[x];
    left = left + firstL;
    left = left * f.m;
    left = left * f.g.output;
    float right = r.mid2[x] - side2Eq;
    right = right * f.g.secondMix;
    float firstR = r.midEq[x] - sideEq;
    right = right + firstR;
    right = right * f.m;
    right = right * f.g.output;
    outL[q + i] = left;
    outR[q + i] = right;
  }
}

const float kZeroInput[2] = {0.0f, 0.0f};

struct Pipeline {
  Lanes crossover, equaliser, mid;
  LaneCoefficients crossoverC, equaliserC, midC;
  HandOver hand;
  int32_t n;
};

// Lanes whose sample t - lag lies in [0, n).
inline __m128 Active(int32_t t, int32_t n, __m128i lags) {
  const __m128i sample = _mm_sub_epi32(_mm_set1_epi32(t), lags);
  const __m128i started = _mm_cmpgt_epi32(sample, _mm_set1_epi32(-1));
  const __m128i notDone = _mm_cmpgt_epi32(_mm_set1_epi32(n), sample);
  return _mm_castsi128_ps(_mm_and_si128(started, notDone));
}

// A step at which some lane lies before frame 0 or after frame n - 1.
void RampStep(Pipeline& pl, Rings& r, int32_t t) {
  const __m128 crossoverActive = Active(t, pl.n, _mm_setr_epi32(0, 0, kLag, kLag));
  const __m128 equaliserActive =
      Active(t, pl.n, _mm_setr_epi32(2 * kLag, 2 * kLag, 3 * kLag, 3 * kLag));
  // The idle lanes held at zero.
  const __m128 midActive = _mm_and_ps(Active(t, pl.n, _mm_setr_epi32(0, kLag, 0, 0)),
                                      _mm_castsi128_ps(_mm_setr_epi32(-1, -1, 0, 0)));
  const int32_t e = t & kRingMask;
  const bool fresh = t < pl.n;
  const __m128 xc = CrossoverInput(fresh ? r.sides + 2 * e : kZeroInput, pl.crossover.z3);
  const __m128 xe = EqualiserInput(pl.crossover.z3, pl.equaliser.z3, pl.hand);
  const __m128 xm = _mm_and_ps(MidInput(pl.mid.z3, fresh ? r.mid + e : kZeroInput),
                               _mm_castsi128_ps(_mm_setr_epi32(-1, -1, 0, 0)));
  RampLanes(pl.crossover, pl.crossoverC, xc, crossoverActive);
  const __m128 ye = RampLanes(pl.equaliser, pl.equaliserC, xe, equaliserActive);
  const __m128 ym = RampLanes(pl.mid, pl.midC, xm, midActive);
  const int32_t last = t - kDepth;
  if (last >= 0 && last < pl.n) StorePair(r.eqs + 2 * (last & kRingMask), ye);
  const int32_t midDone = t - kLag;
  if (midDone >= 0 && midDone < pl.n) StoreLane1(r.midEq + (midDone & kRingMask), ym);
}

// The history registers of one vector in the roles they hold at the first
// of six steady steps: x1, x2 in a, b; y1, y2, z in p, q, r. A step leaves
// its input in x2's register and its output in z's, so the next step finds
// its x1, x2 in (b, a) and its y1, y2, z in (r, p, q): the steps rotate
// the roles instead of moving values, and six steps bring every register
// back to its first role.
struct Regs {
  __m128 a, b;
  __m128 p, q, r;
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

inline __m128 SteadySection(const LaneCoefficients& c, __m128 x, __m128& x1, __m128& x2,
                            __m128& y1, __m128& y2, __m128& z) {
  const __m128 y = Feedback(c, FeedForward(c, x, x1, x2), y1, y2);
  x2 = x;
  z = y;
  return y;
}

// Step t of all three vectors, their registers in the roles
// (x1, x2) = (A, B), (y1, y2, z) = (P, Q, R).
#define MSE_STEP(t, A, B, P, Q, R)                                                 \
  do {                                                                             \
    const int32_t e_ = (t) & kRingMask;                                            \
    const __m128 xc_ = CrossoverInput(r.sides + 2 * e_, c.R);                      \
    const __m128 xe_ = EqualiserInput(c.R, q.R, pl.hand);                          \
    const __m128 xm_ = MidInput(m.R, r.mid + e_);                                  \
    SteadySection(pl.crossoverC, xc_, c.A, c.B, c.P, c.Q, c.R);                    \
    const __m128 ye_ = SteadySection(pl.equaliserC, xe_, q.A, q.B, q.P, q.Q, q.R); \
    const __m128 ym_ = SteadySection(pl.midC, xm_, m.A, m.B, m.P, m.Q, m.R);       \
    StorePair(r.eqs + 2 * (((t) - kDepth) & kRingMask), ye_);                      \
    StoreLane1(r.midEq + (((t) - kLag) & kRingMask), ym_);                         \
  } while (0)

// Steps [t0, t1), t1 > t0, all lanes inside the block.
void SteadySteps(Pipeline& pl, Rings& r, int32_t t0, int32_t t1) {
  Regs c = FromLanes(pl.crossover), q = FromLanes(pl.equaliser), m = FromLanes(pl.mid);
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
    Regs* vectors[3] = {&c, &q, &m};
    for (Regs* g : vectors) {
      const __m128 x = g->b;
      g->b = g->a;
      g->a = x;
      const __m128 y = g->r;
      g->r = g->q;
      g->q = g->p;
      g->p = y;
    }
  }
  ToLanes(c, pl.crossover);
  ToLanes(q, pl.equaliser);
  ToLanes(m, pl.mid);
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
  pl.crossoverC = PairCoefficients(X, X);
  pl.equaliserC = PairCoefficients(SideEqTable[rate], SecondSideEqTable[rate]);
  pl.midC = MidCoefficients(MidEqTable[rate]);
  pl.hand.boost = Lane4(1.0f, 1.0f, f.s, f.s);
  pl.hand.gains = Lane4(1.0f, 1.0f, f.g.side, f.g.secondSide);
  pl.crossover = LoadPairLanes(state->sideCrossoverHistory, state->secondCrossoverHistory);
  pl.equaliser = LoadPairLanes(state->sideEqHistory, state->secondEqHistory);
  pl.mid = LoadMidLanes(state->midHistory);
  pl.n = n;

  Rings r;
  int32_t q = 0;  // first frame not yet recombined
  for (int32_t p = 0; p < n; p += kChunk) {
    const int32_t k = n - p < kChunk ? n - p : kChunk;
    Split(inL, inR, p, k, f, r);
    Steps(pl, r, p, p + k);
    // Whole chunks whose last frame has left the equaliser.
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
  StorePairLanes(pl.crossover, state->sideCrossoverHistory, state->secondCrossoverHistory);
  StorePairLanes(pl.equaliser, state->sideEqHistory, state->secondEqHistory);
  StoreMidLanes(pl.mid, state->midHistory);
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
