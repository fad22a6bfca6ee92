#include "loudness.h"

#include <ebur128.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <mutex>
#include <shared_mutex>
#include <type_traits>

#include "failure.h"
#include "samples.h"

namespace enhance {

namespace {

// libebur128 (1.2.6) writes its gating constants, which are globals, in
// every ebur128_init and reads them while it adds frames and integrates:
// meters on several threads are made one at a time and alone.
std::shared_mutex& ConstantsLock() {
  static std::shared_mutex lock;
  return lock;
}

ebur128_state* Init(int channels, int rate, int mode) {
  if (rate < kLoudnessMinRate) return nullptr;
  const std::unique_lock<std::shared_mutex> alone(ConstantsLock());
  return ebur128_init(static_cast<unsigned>(channels), static_cast<unsigned long>(rate), mode);
}

int Mode(LoudnessScope scope) {
  return scope == LoudnessScope::Integrated ? EBUR128_MODE_I
                                            : EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK;
}

// A linear peak in dB: 20 log10(peak), -inf for 0.
double PeakDb(double peak) { return 20.0 * std::log10(peak); }

void Check(int result) {
  if (result != EBUR128_SUCCESS) throw Failure("loudness", "out of memory");
}

}  // namespace

LoudnessMeter::LoudnessMeter(int channels, int rate, LoudnessScope scope)
    : state_(Init(channels, rate, Mode(scope))) {
  if (!state_)
    throw Failure("loudness", "cannot measure " + std::to_string(channels) + " channels at " +
                                  std::to_string(rate) + " Hz");
  if (channels == 1) ebur128_set_channel(state_, 0, EBUR128_DUAL_MONO);
}

LoudnessMeter::~LoudnessMeter() { ebur128_destroy(&state_); }

void LoudnessMeter::Add(const float* frames, std::size_t count) {
  const std::shared_lock<std::shared_mutex> reading(ConstantsLock());
  Check(ebur128_add_frames_float(state_, frames, count));
}

void LoudnessMeter::Add(const double* frames, std::size_t count) {
  const std::shared_lock<std::shared_mutex> reading(ConstantsLock());
  Check(ebur128_add_frames_double(state_, frames, count));
}

Loudness LoudnessMeter::Result() const {
  const std::shared_lock<std::shared_mutex> reading(ConstantsLock());
  const double none = std::nan("");
  Loudness l{none, none, none, none};
  Check(ebur128_loudness_global(state_, &l.integratedLufs));
  if ((state_->mode & EBUR128_MODE_TRUE_PEAK) != EBUR128_MODE_TRUE_PEAK) return l;
  Check(ebur128_loudness_range(state_, &l.rangeLu));
  double sample = 0, truePeak = 0;
  for (unsigned c = 0; c < state_->channels; ++c) {
    double s = 0, t = 0;
    ebur128_sample_peak(state_, c, &s);
    ebur128_true_peak(state_, c, &t);
    sample = std::max(sample, s);
    truePeak = std::max(truePeak, t);
  }
  l.samplePeakDb = PeakDb(sample);
  l.truePeakDb = PeakDb(truePeak);
  return l;
}

namespace {

// The energy of a block at the absolute gate, -70 LUFS, and the relative
// gate, 10 LU below the loudness of the blocks above that.
const double kAbsoluteGateEnergy = std::pow(10.0, (-70.0 + 0.691) / 10.0);
constexpr double kRelativeGate = 0.1;

// A mean square of K-weighted samples, weighted by channel, in LUFS.
double EnergyLufs(double energy) { return 10.0 * std::log10(energy) - 0.691; }

// The gated loudness of a programme from its blocks' energies.
double GatedLufs(const std::vector<double>& blocks) {
  double sum = 0;
  std::size_t counted = 0;
  for (const double e : blocks)
    if (e >= kAbsoluteGateEnergy) sum += e, ++counted;
  if (counted == 0) return -HUGE_VAL;
  const double gate = std::max(kAbsoluteGateEnergy, sum / static_cast<double>(counted) * kRelativeGate);
  sum = 0, counted = 0;
  for (const double e : blocks)
    if (e >= gate) sum += e, ++counted;
  return counted == 0 ? -HUGE_VAL : EnergyLufs(sum / static_cast<double>(counted));
}

}  // namespace

// The K-weighting: a high shelf of +4 dB above about 1.7 kHz, then the RLB
// high-pass at about 38 Hz, each by the bilinear transform for the rate.
ImageMeter::ImageMeter(int rate, int pairs)
    : pairs_(pairs), blockFrames_((static_cast<std::size_t>(rate) + 5) / 10) {
  if (rate < kLoudnessMinRate) throw Failure("loudness", "cannot measure at " + std::to_string(rate) + " Hz");
  if (pairs < 1 || pairs > kMostPairs) throw Failure("loudness", "cannot measure " + std::to_string(pairs) + " pairs");
  const double pi = 3.14159265358979323846;
  double f0 = 1681.974450955533, q = 0.7071752369554196;
  double k = std::tan(pi * f0 / rate);
  const double vh = std::pow(10.0, 3.999843853973347 / 20.0), vb = std::pow(vh, 0.4996667741545416);
  double a0 = 1.0 + k / q + k * k;
  shelf_.b0 = (vh + vb * k / q + k * k) / a0;
  shelf_.b1 = 2.0 * (k * k - vh) / a0;
  shelf_.b2 = (vh - vb * k / q + k * k) / a0;
  shelf_.a1 = 2.0 * (k * k - 1.0) / a0;
  shelf_.a2 = (1.0 - k / q + k * k) / a0;
  f0 = 38.13547087602444, q = 0.5003270373238773;
  k = std::tan(pi * f0 / rate);
  a0 = 1.0 + k / q + k * k;
  highPass_.a1 = 2.0 * (k * k - 1.0) / a0;
  highPass_.a2 = (1.0 - k / q + k * k) / a0;
}

namespace {

// `N` lanes of doubles: a pair's left and right, or two pairs'. The
// functions that take them are inlined into ImageMeter::Add: the ABI of
// passing them between calls, which GCC warns about, never applies.
#pragma GCC diagnostic ignored "-Wpsabi"
using TwoDoubles = double __attribute__((vector_size(16)));
using FourDoubles = double __attribute__((vector_size(32)));
template <int N>
using Doubles = std::conditional_t<N == 2, TwoDoubles, FourDoubles>;

template <int N>
Doubles<N> Splat(double c) {
  Doubles<N> v;
  for (int i = 0; i < N; ++i) v[i] = c;
  return v;
}

// Each lane's partner in its pair: right for left, left for right.
template <int N>
Doubles<N> Partners(Doubles<N> v) {
  if constexpr (N == 2) return __builtin_shufflevector(v, v, 1, 0);
  else return __builtin_shufflevector(v, v, 1, 0, 3, 2);
}

// The first `N` of four lanes, and back.
template <int N>
Doubles<N> First(Doubles<4> v) {
  if constexpr (N == 2) return __builtin_shufflevector(v, v, 0, 1);
  else return v;
}

template <int N>
Doubles<4> Widened(Doubles<N> v) {
  if constexpr (N == 2) return Doubles<4>{v[0], v[1], 0.0, 0.0};
  else return v;
}

}  // namespace

template <int N>
void ImageMeter::Run(const float* frames, std::size_t count) {
  using V = Doubles<N>;
  constexpr int kPairs = N / 2;
  const V b0 = Splat<N>(shelf_.b0), b1 = Splat<N>(shelf_.b1), b2 = Splat<N>(shelf_.b2);
  const V a1 = Splat<N>(shelf_.a1), a2 = Splat<N>(shelf_.a2);
  const V h1 = Splat<N>(highPass_.a1), h2 = Splat<N>(highPass_.a2), two = Splat<N>(2.0);
  V x1 = First<N>(k_.x1), x2 = First<N>(k_.x2), y1 = First<N>(k_.y1), y2 = First<N>(k_.y2);
  V z1 = First<N>(k_.z1), z2 = First<N>(k_.z2);
  // Per lane: the squares, and the products of left and right (in each
  // pair's left lane; its right lane holds the same product).
  V raw{}, cross{};
  for (int p = 0; p < kPairs; ++p) raw[2 * p] = sums_[p].ll, raw[2 * p + 1] = sums_[p].rr, cross[2 * p] = sums_[p].lr;
  for (std::size_t j = 0; j < count;) {
    const std::size_t end = j + std::min(count - j, blockFrames_ - inBlock_);
    V squares{}, kcross{};
    for (int p = 0; p < kPairs; ++p)
      squares[2 * p] = sums_[p].kll, squares[2 * p + 1] = sums_[p].krr, kcross[2 * p] = sums_[p].klr;
    inBlock_ += end - j;
    for (; j < end; ++j) {
      V x;
      for (int c = 0; c < N; ++c) x[c] = frames[N * j + static_cast<std::size_t>(c)];
      raw += x * x;
      cross += x * Partners<N>(x);
      // Direct form I, the shelf and then the high-pass (numerator 1, -2,
      // 1), each sum ordered so that only the last product and difference
      // wait for the sample before.
      const V y = b0 * x + b1 * x1 + b2 * x2 - a2 * y2 - a1 * y1;
      const V z = y + y2 - two * y1 - h2 * z2 - h1 * z1;
      x2 = x1, x1 = x, y2 = y1, y1 = y, z2 = z1, z1 = z;
      squares += z * z;
      kcross += z * Partners<N>(z);
    }
    for (int p = 0; p < kPairs; ++p)
      sums_[p].kll = squares[2 * p], sums_[p].krr = squares[2 * p + 1], sums_[p].klr = kcross[2 * p];
    if (inBlock_ < blockFrames_) continue;
    // A 100 ms done: with the three before it, a block.
    const std::size_t quarter = quartersDone_++ % 4;
    inBlock_ = 0;
    for (int p = 0; p < kPairs; ++p) {
      Sums& s = sums_[p];
      s.quarters[quarter][0] = s.kll, s.quarters[quarter][1] = s.krr, s.quarters[quarter][2] = s.klr;
      s.kll = s.krr = s.klr = 0;
      if (quartersDone_ < 4) continue;
      double ll = 0, rr = 0, lrBlock = 0;
      for (const auto& q : s.quarters) ll += q[0], rr += q[1], lrBlock += q[2];
      const double frames400 = 4.0 * static_cast<double>(blockFrames_);
      s.pair.push_back((ll + rr) / frames400);
      // (L + R) / 2 on both speakers: twice its mean square.
      s.fold.push_back((ll + rr + 2.0 * lrBlock) / 2.0 / frames400);
    }
  }
  for (int p = 0; p < kPairs; ++p) sums_[p].ll = raw[2 * p], sums_[p].rr = raw[2 * p + 1], sums_[p].lr = cross[2 * p];
  // A history decaying in silence stops short of the subnormals.
  for (V* v : {&y1, &y2, &z1, &z2})
    for (int c = 0; c < N; ++c)
      if (std::fabs((*v)[c]) < DBL_MIN) (*v)[c] = 0.0;
  k_ = {Widened<N>(x1), Widened<N>(x2), Widened<N>(y1), Widened<N>(y2), Widened<N>(z1), Widened<N>(z2)};
}

ENHANCE_VECTOR_CLONES
void ImageMeter::Add(const float* frames, std::size_t count) {
  if (pairs_ == 2) Run<4>(frames, count);
  else Run<2>(frames, count);
}

double ImageMeter::PairLufs(int pair) const { return GatedLufs(sums_[pair].pair); }
double ImageMeter::FoldDownLufs(int pair) const { return GatedLufs(sums_[pair].fold); }

Image ImageMeter::Result(int pair) const {
  const Sums& s = sums_[pair];
  Image i;
  i.correlation = s.ll > 0 && s.rr > 0 ? s.lr / std::sqrt(s.ll * s.rr) : NAN;
  const double pairLufs = PairLufs(pair), fold = FoldDownLufs(pair);
  if (std::isfinite(pairLufs) && std::isfinite(fold)) i.foldDownLu = fold - pairLufs;
  return i;
}

namespace {

// Frames handed to the thread at a time, and how many such hands may wait:
// a few megabytes at most.
constexpr std::size_t kHandFrames = 1 << 15, kMostWaiting = 8;

}  // namespace

BackgroundMeter::BackgroundMeter(int channels, int rate, LoudnessScope scope, ImageParts image, bool libraryLoudness)
    : correlation_(image == ImageParts::Correlation), channels_(static_cast<std::size_t>(channels)) {
  if (image == ImageParts::All) image_.emplace(rate, libraryLoudness ? 1 : channels / 2);
  if (libraryLoudness || !image_) meter_.emplace(channels, rate, scope);
  gathering_.reserve(kHandFrames * channels_);
  worker_ = std::thread([this] { Work(); });
}

BackgroundMeter::~BackgroundMeter() {
  {
    const std::lock_guard<std::mutex> hold(lock_);
    abandoned_ = true;
  }
  changed_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void BackgroundMeter::Add(const float* frames, std::size_t count) {
  gathering_.insert(gathering_.end(), frames, frames + count * channels_);
  if (gathering_.size() >= kHandFrames * channels_) Hand(false);
}

void BackgroundMeter::Hand(bool last) {
  std::unique_lock<std::mutex> hold(lock_);
  changed_.wait(hold, [this] { return waiting_.size() < kMostWaiting || failed_; });
  if (!gathering_.empty() && !failed_) waiting_.push_back(std::move(gathering_));
  gathering_ = {};
  if (!spare_.empty()) {
    gathering_ = std::move(spare_.front());
    spare_.pop_front();
  }
  gathering_.reserve(kHandFrames * channels_);
  last_ = last;
  hold.unlock();
  changed_.notify_all();
}

void BackgroundMeter::Work() {
  for (;;) {
    std::vector<float> frames;
    {
      std::unique_lock<std::mutex> hold(lock_);
      changed_.wait(hold, [this] { return !waiting_.empty() || last_ || abandoned_; });
      if (abandoned_ || waiting_.empty()) return;
      frames = std::move(waiting_.front());
      waiting_.pop_front();
    }
    changed_.notify_all();
    try {
      Measure(frames);
      frames.clear();
      const std::lock_guard<std::mutex> hold(lock_);
      spare_.push_back(std::move(frames));
    } catch (...) {
      const std::lock_guard<std::mutex> hold(lock_);
      failed_ = std::current_exception();
      waiting_.clear();
      changed_.notify_all();
      return;
    }
  }
}

void BackgroundMeter::Measure(const std::vector<float>& frames) {
  const std::size_t n = frames.size() / channels_;
  if (meter_) meter_->Add(frames.data(), n);
  if (image_) image_->Add(frames.data(), n);
  if (!correlation_) return;
  // In double, as `enhance compare` measures them.
  for (std::size_t j = 0; j < n; ++j) {
    const double l = frames[2 * j], r = frames[2 * j + 1];
    ll_ += l * l, rr_ += r * r, lr_ += l * r;
  }
}

Loudness BackgroundMeter::Result() {
  Hand(true);
  worker_.join();
  if (failed_) std::rethrow_exception(failed_);
  if (meter_) return meter_->Result();
  const double none = std::nan("");
  return {image_->PairLufs(), none, none, none};
}

Image BackgroundMeter::ImageResult(int pair) const {
  if (image_) return image_->Result(pair);
  Image i;
  if (correlation_) i.correlation = ll_ > 0 && rr_ > 0 ? lr_ / std::sqrt(ll_ * rr_) : NAN;
  return i;
}

double BackgroundMeter::ImageLufs(int pair) const { return image_ ? image_->PairLufs(pair) : NAN; }

}  // namespace enhance
