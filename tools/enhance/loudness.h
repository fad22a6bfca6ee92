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

// A meter fed on a thread of its own, so that measuring costs a render
// little time: Add copies the frames and returns at once (unless the
// thread is far behind); Result waits for the thread to measure them all.
// With `image` (two channels) the thread measures the pair's Image too, or
// of it only the correlation (the fold-down NaN).
enum class ImageParts { None, Correlation, All };
class BackgroundMeter {
 public:
  BackgroundMeter(int channels, int rate, LoudnessScope scope = LoudnessScope::Integrated,
                  ImageParts image = ImageParts::None);  // throws Failure
  ~BackgroundMeter();
  BackgroundMeter(const BackgroundMeter&) = delete;
  BackgroundMeter& operator=(const BackgroundMeter&) = delete;

  // Interleaved frames at full scale +-1.
  void Add(const float* frames, std::size_t count);
  // Throws Failure as LoudnessMeter::Add would have.
  Loudness Result();
  // After Result.
  Image ImageResult() const;

 private:
  void Work();
  void Hand(bool last);  // the frames gathered so far, to the thread
  void Measure(const std::vector<float>& frames);  // on the thread

  LoudnessMeter meter_;
  bool correlation_;
  std::optional<LoudnessMeter> mono_;  // the fold-down, with ImageParts::All
  std::vector<double> fold_;
  double ll_ = 0, rr_ = 0, lr_ = 0;
  double integrated_ = NAN;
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
