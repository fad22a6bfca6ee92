// Loudness and peaks of a programme (ITU-R BS.1770, EBU R 128), measured
// through libebur128 block by block, so that a render can be measured as it
// is written.
#ifndef ENHANCE_LOUDNESS_H
#define ENHANCE_LOUDNESS_H

#include <ebur128.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <cmath>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace enhance {

struct Loudness {
  double integratedLufs;  // -inf when no block passes the absolute gate (-70 LUFS)
  double rangeLu;         // loudness range; 0 for a programme too short or too steady
  double samplePeakDb;    // highest sample of any channel, dB relative to full scale; -inf for silence
  double truePeakDb;      // the same oversampled (4x below 96 kHz), dBTP
};

// libebur128 writes past its buffers at rates of a few tens of hertz; no
// recording of music comes near this from below.
constexpr int kLoudnessMinRate = 8000;

// What a meter measures: the integrated loudness alone (the rest of its
// Loudness is NaN) costs about a third of everything.
enum class LoudnessScope { Integrated, Everything };

class LoudnessMeter {
 public:
  // Channels in the order L, R, C, LFE (not counted), Ls, Rs. A single
  // channel counts as a mono signal played on both speakers: it measures
  // as a stereo file with that signal in both channels. Throws Failure,
  // also for a rate below kLoudnessMinRate.
  LoudnessMeter(int channels, int rate, LoudnessScope scope = LoudnessScope::Everything);
  ~LoudnessMeter();
  LoudnessMeter(const LoudnessMeter&) = delete;
  LoudnessMeter& operator=(const LoudnessMeter&) = delete;

  // Interleaved frames at full scale +-1. Throws Failure.
  void Add(const float* frames, std::size_t count);
  void Add(const double* frames, std::size_t count);

  Loudness Result() const;

 private:
  ebur128_state* state_;
};

// The stereo image of a pair, as `enhance compare` gives it: how alike
// left and right are, and what the mono fold-down (L + R) / 2, played on
// both speakers, does to the loudness.
struct Image {
  double correlation = NAN;  // sum LR / sqrt(sum LL sum RR); NaN when a channel is silent
  double foldDownLu = NAN;   // the fold-down's integrated loudness less the pair's; NaN where either has none
};

// The pair's and its fold-down's integrated loudness and the pair's
// correlation, in one pass: K-weighting is linear, so the fold-down's
// K-weighted signal is half the sum of the pair's, and per 400 ms block
// (100 ms apart) the sums of KL^2, KR^2 and KL KR give both programmes'
// gated loudness. The K-weighting is the pre-filter and the RLB high-pass
// designed for the rate, in double; the gates those of LoudnessMeter. It
// agrees with LoudnessMeter (the pair as two channels; the fold-down as
// one channel, played on both speakers) to within 0.01 LU. With two pairs
// (a render's IN and OUT) both run through one pass side by side, each
// lane's arithmetic that of a pair measured alone.
class ImageMeter {
 public:
  static constexpr int kMostPairs = 2;
  explicit ImageMeter(int rate, int pairs = 1);

  // Interleaved frames of the pairs' left and right (pair 0's, then pair
  // 1's) at full scale +-1.
  void Add(const float* frames, std::size_t count);

  // -inf where no block passes the absolute gate.
  double PairLufs(int pair = 0) const;
  double FoldDownLufs(int pair = 0) const;
  Image Result(int pair = 0) const;

 private:
  template <int Lanes>
  void Run(const float* frames, std::size_t count);

  static constexpr int kLanes = 2 * kMostPairs;
  // A value for each lane: the pairs' left and right in turn.
  using Lanes = double __attribute__((vector_size(8 * kLanes)));
  struct Shelf {
    double b0, b1, b2, a1, a2;  // a0 1
  };
  struct HighPass {
    double a1, a2;  // b0 1, b1 -2, b2 1, a0 1
  };
  struct History {
    Lanes x1{}, x2{}, y1{}, y2{}, z1{}, z2{};  // in, between the two, out
  };
  // What a pair has summed: the K-weighted squares of its left and right
  // and their product over the 100 ms so far; the last four 100 ms (kll,
  // krr, klr); each 400 ms block's mean square, weighted; and the
  // unweighted sums for the correlation.
  struct Sums {
    double kll = 0, krr = 0, klr = 0;
    double quarters[4][3] = {};
    std::vector<double> pair, fold;
    double ll = 0, rr = 0, lr = 0;
  };
  int pairs_;
  std::size_t blockFrames_;  // 100 ms
  Shelf shelf_;
  HighPass highPass_;
  History k_;
  std::size_t inBlock_ = 0, quartersDone_ = 0;
  Sums sums_[kMostPairs];
};

// A meter fed on a thread of its own, so that measuring costs a render
// little time: Add copies the frames and returns at once (unless the
// thread is far behind); Result waits for the thread to measure them all.
// With `image` (two channels) the thread measures the pair's Image too, or
// of it only the correlation (the fold-down NaN). With ImageParts::All and
// not `libraryLoudness`, the integrated loudness is the ImageMeter's and
// the rest of the Loudness NaN: no libebur128 meter runs; then four
// channels are two pairs, each measured as alone.
enum class ImageParts { None, Correlation, All };
class BackgroundMeter {
 public:
  BackgroundMeter(int channels, int rate, LoudnessScope scope = LoudnessScope::Integrated,
                  ImageParts image = ImageParts::None, bool libraryLoudness = true);  // throws Failure
  ~BackgroundMeter();
  BackgroundMeter(const BackgroundMeter&) = delete;
  BackgroundMeter& operator=(const BackgroundMeter&) = delete;

  // Interleaved frames at full scale +-1.
  void Add(const float* frames, std::size_t count);
  // Throws Failure as LoudnessMeter::Add would have.
  Loudness Result();
  // After Result.
  Image ImageResult(int pair = 0) const;
  double ImageLufs(int pair) const;  // the ImageMeter's integrated loudness

 private:
  void Work();
  void Hand(bool last);  // the frames gathered so far, to the thread
  void Measure(const std::vector<float>& frames);  // on the thread

  std::optional<LoudnessMeter> meter_;
  std::optional<ImageMeter> image_;  // with ImageParts::All
  bool correlation_;                 // with ImageParts::Correlation: the sums that follow
  double ll_ = 0, rr_ = 0, lr_ = 0;
  std::size_t channels_;
  std::vector<float> gathering_;
  std::mutex lock_;  // guards what follows
  std::condition_variable changed_;
  std::deque<std::vector<float>> waiting_, spare_;  // spare_: measured, to gather into again
  bool last_ = false, abandoned_ = false;
  std::exception_ptr failed_;
  std::thread worker_;
};

}  // namespace enhance

#endif
