// The magnitude response of the effect, measured through the library.
#ifndef ENHANCE_RESPONSE_H
#define ENHANCE_RESPONSE_H

#include <cstdint>
#include <string>
#include <vector>

namespace enhance {

// Mid input is L = R, side input L = -R; the gain is that from the left input
// to the left output (the right output is equal for mid, opposite for side).
enum class Excitation { Mid, Side };

struct Curve {
  int preset;
  Excitation excitation;
  std::vector<double> gainDb;  // one per frequency; NaN at and above half the rate
  std::uint32_t rate = 0;      // named in labels when curves of several rates are shown
};

// Log-spaced frequencies from 20 Hz to 20 kHz, those below half the rate.
std::vector<double> ResponseFrequencies(std::uint32_t rate);

// Steady-state gain in dB of `preset` at each frequency, for one excitation,
// measured with a tone through a fresh instance; NaN for a frequency at or
// above half the rate, which no stream at that rate holds.
std::vector<double> MeasureGainDb(int preset, std::uint32_t rate, Excitation excitation,
                                  const std::vector<double>& frequencies);

std::string ResponseCsv(const std::vector<double>& frequencies, const std::vector<Curve>& curves);
// `rates`: every rate the curves were measured at, for the title.
std::string ResponseSvg(const std::vector<double>& frequencies, const std::vector<Curve>& curves,
                        const std::vector<std::uint32_t>& rates);

// Prints the figures that tell the presets apart: the flat mono gain and the
// side gain at a few frequencies.
void PrintKeyFigures(const std::vector<int>& presets, std::uint32_t rate);

}  // namespace enhance

#endif
