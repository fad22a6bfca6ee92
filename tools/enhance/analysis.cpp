#include "analysis.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "failure.h"
#include "interrupt.h"

namespace enhance {

namespace {

const double kPi = 3.14159265358979323846;
const int kFirstBand = -17;  // 20 Hz

// Edge between third-octave bands k and k + 1: 1000 * 10^((2k + 1) / 20) Hz,
// computed once for both so that no bin falls between two bands.
double UpperEdgeHz(int k) { return 1000.0 * std::pow(10.0, (2.0 * k + 1.0) / 20.0); }

struct FftwFree {
  void operator()(void* p) const { fftw_free(p); }
};

// Energy of mid and side in third-octave bands, from the power spectra of
// Hann-windowed segments of N samples every N / 4 (Welch's method). The
// squared windows of four overlapping segments add up to 1.5 at every
// sample, and the signal is padded with zeros so that every sample lies in
// four segments; by Parseval's theorem the bins of all segments then hold
// N * 1.5 times the signal's sum of squares, which the bands divide among
// themselves.
class BandEnergies {
 public:
  explicit BandEnergies(int rate) : rate_(rate) {
    // Bins of 0.375 to 0.75 Hz: the 20 Hz band, 4.6 Hz wide, spans six or
    // more, wider than the window's main lobe of four.
    while (n_ < rate / 0.75) n_ *= 2;
    hop_ = n_ / 4;
    window_.resize(n_);
    for (std::size_t i = 0; i < n_; ++i) window_[i] = 0.5 - 0.5 * std::cos(2.0 * kPi * i / n_);
    ring_[0].assign(n_, 0.0);
    ring_[1].assign(n_, 0.0);
    power_[0].assign(n_ / 2 + 1, 0.0);
    power_[1].assign(n_ / 2 + 1, 0.0);
    in_.reset(fftw_alloc_real(n_));
    out_.reset(fftw_alloc_complex(n_ / 2 + 1));
    if (!in_ || !out_) throw Failure("analysis", "out of memory");
    plan_ = fftw_plan_dft_r2c_1d(static_cast<int>(n_), in_.get(), out_.get(), FFTW_ESTIMATE);
    if (!plan_) throw Failure("analysis", "no transform of " + std::to_string(n_) + " points");
  }
  ~BandEnergies() { fftw_destroy_plan(plan_); }
  BandEnergies(const BandEnergies&) = delete;
  BandEnergies& operator=(const BandEnergies&) = delete;

  void Add(double mid, double side) {
    ring_[0][at_] = mid;
    ring_[1][at_] = side;
    at_ = (at_ + 1) & (n_ - 1);  // n_ and hop_ are powers of two
    if ((++pushed_ & (hop_ - 1)) == 0) Segment();
  }

  // The bands of `frames` samples added.
  std::vector<Band> Finish(std::int64_t frames) {
    // Segments end every hop; the last one needed is the last to start
    // before the end of the signal.
    const std::uint64_t end = static_cast<std::uint64_t>(frames) + n_;
    while ((pushed_ + hop_ - pushed_ % hop_) < end) Add(0.0, 0.0);
    std::vector<Band> bands;
    const double nyquist = 0.5 * rate_;
    const double scale = frames > 0 ? 1.0 / (n_ * 1.5 * static_cast<double>(frames)) : 0.0;
    for (int k = kFirstBand; 1000.0 * std::pow(10.0, k / 10.0) < nyquist; ++k) {
      Band b{k, 1000.0 * std::pow(10.0, k / 10.0), NominalHz(k), 0.0, 0.0};
      // Bins at or above the lower edge and below the upper one; the last
      // band takes every bin up to half the rate.
      const double lo = UpperEdgeHz(k - 1), hi = UpperEdgeHz(k);
      const bool last = 1000.0 * std::pow(10.0, (k + 1) / 10.0) >= nyquist;
      for (std::size_t i = 1; i <= n_ / 2; ++i) {
        const double f = static_cast<double>(i) * rate_ / n_;
        if (f < lo || (f >= hi && !last)) continue;
        // One-sided spectrum: every bin but the one at half the rate
        // stands for its mirror image too.
        const double weight = i == n_ / 2 ? 1.0 : 2.0;
        b.midEnergy += weight * power_[0][i];
        b.sideEnergy += weight * power_[1][i];
      }
      b.midEnergy *= scale;
      b.sideEnergy *= scale;
      bands.push_back(b);
    }
    return bands;
  }

 private:
  void Segment() {
    for (int s = 0; s < 2; ++s) {
      // The ring's oldest sample is at at_.
      double* in = in_.get();
      const std::size_t older = n_ - at_;
      for (std::size_t i = 0; i < older; ++i) in[i] = window_[i] * ring_[s][at_ + i];
      for (std::size_t i = older; i < n_; ++i) in[i] = window_[i] * ring_[s][i - older];
      fftw_execute_dft_r2c(plan_, in_.get(), out_.get());
      for (std::size_t i = 0; i <= n_ / 2; ++i) {
        const fftw_complex& x = out_.get()[i];
        power_[s][i] += x[0] * x[0] + x[1] * x[1];
      }
    }
  }

  int rate_;
  std::size_t n_ = 1024, hop_ = 256, at_ = 0;
  std::uint64_t pushed_ = 0;
  std::vector<double> window_, ring_[2], power_[2];
  std::unique_ptr<double, FftwFree> in_;
  std::unique_ptr<fftw_complex, FftwFree> out_;
  fftw_plan plan_ = nullptr;
};

}  // namespace

double NominalHz(int k) {
  // The R10 series: ten steps a decade, rounded as the band names are.
  static const double kSteps[10] = {1.0, 1.25, 1.6, 2.0, 2.5, 3.15, 4.0, 5.0, 6.3, 8.0};
  const int decade = k >= 0 ? k / 10 : -((-k + 9) / 10);
  return 1000.0 * kSteps[k - 10 * decade] * std::pow(10.0, decade);
}

Analysis Analyze(SoundReader& file) {
  const std::size_t channels = static_cast<std::size_t>(file.channels());
  const auto [left, right] = file.frontPair();
  Analysis a;
  a.path = file.path();
  a.rate = file.rate();
  a.channels = file.channels();
  if (a.rate < kLoudnessMinRate)
    throw Failure(file.path(), std::to_string(a.rate) + " Hz; loudness is measured from " +
                                   std::to_string(kLoudnessMinRate) + " Hz up");
  LoudnessMeter stereo(2, a.rate), mono(1, a.rate, LoudnessScope::Integrated);
  BandEnergies bands(a.rate);
  constexpr std::size_t kBlock = 4096;
  std::vector<double> frames(kBlock * channels), pair(2 * kBlock), fold(kBlock);
  double ll = 0, rr = 0, lr = 0, mm = 0, ss = 0;
  while (const std::size_t n = file.Read(frames.data(), kBlock)) {
    if (StopRequested()) throw Failure(file.path(), "interrupted", kExitInterrupted);
    for (std::size_t j = 0; j < n; ++j) {
      const double l = frames[j * channels + static_cast<std::size_t>(left)],
                   r = frames[j * channels + static_cast<std::size_t>(right)];
      a.nonFinite += !std::isfinite(l) + !std::isfinite(r);
      const double mid = 0.5 * (l + r), side = 0.5 * (l - r);
      pair[2 * j] = l;
      pair[2 * j + 1] = r;
      fold[j] = mid;
      ll += l * l, rr += r * r, lr += l * r, mm += mid * mid, ss += side * side;
      bands.Add(mid, side);
    }
    stereo.Add(pair.data(), n);
    mono.Add(fold.data(), n);
    a.frames += static_cast<std::int64_t>(n);
  }
  a.loudness = stereo.Result();
  a.monoLufs = mono.Result().integratedLufs;
  const double count = static_cast<double>(a.frames);
  a.midEnergy = a.frames ? mm / count : 0.0;
  a.sideEnergy = a.frames ? ss / count : 0.0;
  a.correlation = ll > 0 && rr > 0 ? lr / std::sqrt(ll * rr) : std::nan("");
  a.bands = bands.Finish(a.frames);
  return a;
}

}  // namespace enhance
