// A stereo stream resampler: libsoxr at its very high quality, linear phase.
// libsoxr compensates its own delay: output frame k stands for the time
// k / toRate, so a stream resampled there and back lines up with itself.
#ifndef ENHANCE_RESAMPLER_H
#define ENHANCE_RESAMPLER_H

#include <cstddef>
#include <vector>

struct soxr;

namespace enhance {

class Resampler {
 public:
  // Throws Failure if libsoxr refuses the rates.
  Resampler(double fromRate, double toRate);
  ~Resampler();
  Resampler(const Resampler&) = delete;
  Resampler& operator=(const Resampler&) = delete;

  // Takes `frames` interleaved stereo frames and appends to `out` whatever
  // output they complete.
  void Push(const float* frames, std::size_t count, std::vector<float>& out);
  // The end of the input: appends the rest of the output.
  void Finish(std::vector<float>& out);

 private:
  soxr* soxr_;
};

// The rate with a designed coefficient set nearest to `rate` (32000, 44100
// or 48000 Hz); `rate` itself if it is one.
unsigned DesignedRateNear(unsigned rate);
bool IsDesignedRate(unsigned rate);

}  // namespace enhance

#endif
