#include "loudness.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <shared_mutex>

#include "failure.h"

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

// Frames handed to the thread at a time, and how many such hands may wait:
// a few megabytes at most.
constexpr std::size_t kHandFrames = 1 << 15, kMostWaiting = 8;

}  // namespace

BackgroundMeter::BackgroundMeter(int channels, int rate, LoudnessScope scope, ImageParts image)
    : meter_(channels, rate, scope), correlation_(image != ImageParts::None),
      channels_(static_cast<std::size_t>(channels)) {
  if (image == ImageParts::All) mono_.emplace(1, rate, LoudnessScope::Integrated);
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
  meter_.Add(frames.data(), n);
  if (!correlation_) return;
  // In double, as `enhance compare` measures them.
  fold_.resize(n);
  for (std::size_t j = 0; j < n; ++j) {
    const double l = frames[2 * j], r = frames[2 * j + 1];
    fold_[j] = 0.5 * (l + r);
    ll_ += l * l, rr_ += r * r, lr_ += l * r;
  }
  if (mono_) mono_->Add(fold_.data(), n);
}

Loudness BackgroundMeter::Result() {
  Hand(true);
  worker_.join();
  if (failed_) std::rethrow_exception(failed_);
  const Loudness l = meter_.Result();
  integrated_ = l.integratedLufs;
  return l;
}

Image BackgroundMeter::ImageResult() const {
  Image i;
  if (!correlation_) return i;
  i.correlation = ll_ > 0 && rr_ > 0 ? lr_ / std::sqrt(ll_ * rr_) : NAN;
  if (!mono_) return i;
  const double mono = mono_->Result().integratedLufs;
  if (std::isfinite(mono) && std::isfinite(integrated_)) i.foldDownLu = mono - integrated_;
  return i;
}

}  // namespace enhance
