// The silence tracker: one function per mode, each taking frames from i on
// and returning how far it got.
#include "dsp/silence.h"

#include <cstring>

#include "dsp/enhancer.h"
#include "dsp/lanes.h"

namespace mse {
namespace {

// Bit patterns: -0 and +0 lead to different histories. Compared in place,
// without a call into the C library.
bool SameHistories(const EnhancerState* state, const float* h) {
  float now[kSilenceSnapshotFloats];
  ReadHistories(state, now);
  uint32_t differ = 0;
  for (int32_t i = 0; i < kSilenceSnapshotFloats; ++i) {
    uint32_t a, b;
    std::memcpy(&a, now + i, sizeof a);
    std::memcpy(&b, h + i, sizeof b);
    differ |= a ^ b;
  }
  return differ == 0;
}

// Silent input for catching up with a replayed period, a stretch at a time.
const float kSilence[kSilenceStretch] = {};
// Named, so that it is read-only data: a temporary of it would be built
// from a writable initialiser on ARM.
const FrameSource kSilenceSource = {kSilence, kSilence, 1};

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
  RunLanes(From(in, i), From(out, i), end - i, state);
  if (searching) {
    t.mode = SILENCE_SEARCHING;
    ReadHistories(state, t.snapshot);
    t.power = 1;
    t.lambda = 0;
  }
  return end;
}

// One zero frame, by the straightforward chain so that the histories can be
// compared after it. Brent: compare with a snapshot, renewed whenever the
// distance to it reaches the next power of two.
int32_t Search(const FrameSource& in, const FrameSink& out, int32_t i, EnhancerState* state) {
  SilenceTracker& t = state->silence;
  const float* frameIn[2] = {in.left + i * in.stride, in.right + i * in.stride};
  float* frameOut[2] = {out.left + i * out.stride, out.right + i * out.stride};
  ProcessEnhancerReference(frameIn, frameOut, 1, state);
  ++t.lambda;
  if (SameHistories(state, t.snapshot)) {
    t.period = t.lambda;
    t.phase = 0;
    t.mode = t.period <= kSilenceMaxPeriod ? SILENCE_RECORDING : SILENCE_GIVEN_UP;
  } else if (t.lambda == t.power) {
    if (t.power >= kSilenceMaxPower) {
      t.mode = SILENCE_GIVEN_UP;
    } else {
      ReadHistories(state, t.snapshot);
      t.power *= 2;
      t.lambda = 0;
    }
  }
  return i + 1;
}

// The zero frames from i on, up to the period's end: the chain as usual,
// its outputs kept in the table. At the period's end the histories are
// back where it began, and the table gets the period again as often as it
// fits.
int32_t Record(const FrameSource& in, const FrameSink& out, int32_t i, int32_t n,
               EnhancerState* state) {
  SilenceTracker& t = state->silence;
  int32_t k = ZeroRunEnd(in, i, n) - i;
  if (k > t.period - t.phase) k = t.period - t.phase;
  const FrameSink written = From(out, i);
  RunLanes(From(in, i), written, k, state);
  ReadFrames({written.left, written.right, written.stride}, t.outputs[0] + t.phase,
             t.outputs[1] + t.phase, k);
  t.phase += k;
  if (t.phase == t.period) {
    t.span = t.period * (kSilenceMaxPeriod / t.period);
    t.peakBits = 0;
    for (int32_t c = 0; c < 2; ++c) {
      for (int32_t j = 0; j < t.period; ++j) {
        uint32_t bits;
        std::memcpy(&bits, t.outputs[c] + j, sizeof bits);
        bits &= 0x7FFFFFFFu;
        if (bits > t.peakBits) t.peakBits = bits;
      }
      for (int32_t j = t.period; j < t.span; j += t.period) {
        CopyFloats(t.outputs[c] + j, t.outputs[c], t.period);
      }
    }
    t.phase = 0;
    t.mode = SILENCE_REPLAYING;
  }
  return i + k;
}

// The run of zero frames from i on, from the table, a stretch of it at a
// time; the histories stand still.
int32_t Replay(const FrameSource& in, const FrameSink& out, int32_t i, int32_t n,
               EnhancerState* state) {
  SilenceTracker& t = state->silence;
  const int32_t end = ZeroRunEnd(in, i, n);
  while (i < end) {
    int32_t k = t.span - t.phase;
    if (k > end - i) k = end - i;
    WriteFrames(From(out, i), t.outputs[0] + t.phase, t.outputs[1] + t.phase, k);
    i += k;
    t.phase += k;
    if (t.phase == t.span) t.phase = 0;
  }
  return end;
}

}  // namespace

void RestartSilenceTracker(EnhancerState* state) {
  state->silence.mode = SILENCE_COUNTING;
  state->silence.zeroFrames = 0;
}

void SettleSilence(EnhancerState* state) {
  SilenceTracker& t = state->silence;
  if (t.mode == SILENCE_REPLAYING) {
    // The histories stand at the start of a period: run them on through
    // the frames replayed since. Their outputs are the table's own.
    const int32_t behind = t.phase % t.period;
    for (int32_t j = 0; j < behind; j += kSilenceStretch) {
      const int32_t k = behind - j < kSilenceStretch ? behind - j : kSilenceStretch;
      RunLanes(kSilenceSource, {t.outputs[0] + j, t.outputs[1] + j, 1}, k, state);
    }
  }
  RestartSilenceTracker(state);
}

bool SkipQuietSilence(int32_t n, float bound, EnhancerState* state) {
  SilenceTracker& t = state->silence;
  uint32_t boundBits;
  std::memcpy(&boundBits, &bound, sizeof boundBits);
  if (state->liveParams.bypass != 0.0f || t.mode != SILENCE_REPLAYING || t.peakBits >= boundBits) {
    return false;
  }
  // Where Replay would leave it.
  t.phase += n % t.span;
  if (t.phase >= t.span) t.phase -= t.span;
  return true;
}

void RunWithSilenceTracker(const FrameSource& in, const FrameSink& out, int32_t n,
                           EnhancerState* state) {
  SilenceTracker& t = state->silence;
  int32_t i = 0;
  while (i < n) {
    if (t.mode == SILENCE_COUNTING || t.mode == SILENCE_GIVEN_UP) {
      i = RunSignal(in, out, i, n, state);
    } else if (!ZeroFrame(in, i)) {
      // Signal again: from exact histories on, the chain as usual.
      SettleSilence(state);
    } else if (t.mode == SILENCE_SEARCHING) {
      i = Search(in, out, i, state);
    } else if (t.mode == SILENCE_RECORDING) {
      i = Record(in, out, i, n, state);
    } else {
      i = Replay(in, out, i, n, state);
    }
  }
}

}  // namespace mse
