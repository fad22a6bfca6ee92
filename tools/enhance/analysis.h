// What a file's stereo image and loudness are: the figures of `enhance
// analyze` and `enhance compare`.
#ifndef ENHANCE_ANALYSIS_H
#define ENHANCE_ANALYSIS_H

#include <cstdint>
#include <string>
#include <vector>

#include "sound_reader.h"
#include "loudness.h"

namespace enhance {

// Mid is (L + R) / 2, side (L - R) / 2. Energies are mean squares over the
// whole file at full scale +-1 (a full-scale sine has 0.5).
struct Band {
  int index;         // third-octave band k: centre 1000 * 10^(k / 10) Hz, k = -17 (20 Hz) up
  double centreHz;   // exact centre
  double nominalHz;  // its name: 20, 25, 31.5, ... 1000, 1250, ... 20000
  double midEnergy, sideEnergy;
};

struct Analysis {
  std::string path;
  int rate = 0, channels = 0;
  std::int64_t frames = 0;
  Loudness loudness{};  // of left and right
  double monoLufs = 0;  // the fold-down (L + R) / 2 played on both speakers
  double midEnergy = 0, sideEnergy = 0;
  double correlation = 0;       // sum LR / sqrt(sum LL sum RR); NaN when a channel is silent
  std::uint64_t nonFinite = 0;  // samples of L and R that are NaN or infinite: they spoil the figures
  // Every band from 20 Hz whose centre is below half the rate; the edges lie
  // a twentieth of a decade either side of the centres, the last band stops
  // at half the rate.
  std::vector<Band> bands;
};

// Measures the left and right of `file` (its front pair, or its one channel
// as both) to its end; throws Failure (a read error, an interruption).
Analysis Analyze(SoundReader& file);

// Nominal centre of third-octave band k, -17 to 13.
double NominalHz(int k);

}  // namespace enhance

#endif
