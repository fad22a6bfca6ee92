#include "response.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "msenhancer.h"
#include "plot.h"

namespace enhance {

namespace {

struct InstanceDeleter {
  void operator()(EffectInstance* fx) const { Deallocate(fx); }
};

// Gain of a steady tone from the left input to the left output: a fresh
// instance is fed sin(w n) on the left and the same or its negative on the
// right; once every section has settled, the input and the output are each
// fitted with a cos(w n) + b sin(w n) by least squares, and the gain is the
// ratio of their amplitudes. Rounding noise in the chain averages out over
// the window, so the figure holds far below the signal's level.
double ToneGainDb(int preset, std::uint32_t rate, Excitation excitation, double frequency) {
  std::unique_ptr<EffectInstance, InstanceDeleter> fx(InitEffect(32, 2, 1, rate));
  if (!fx) return std::nan("");
  const std::int32_t index = preset;
  SetParam(fx.get(), PARAM_PRESET, &index);
  const double pi = 3.14159265358979323846;
  const double w = 2.0 * pi * frequency / rate;
  // The slowest section decays by more than 10^-12 within 2400 frames at the
  // rates with a design of their own; other rates use the 48000 Hz design,
  // which decays in as many frames at any rate.
  const std::size_t settle = std::max<std::size_t>(2400, rate / 20);
  const std::size_t window =
      std::max<std::size_t>(rate / 20, static_cast<std::size_t>(std::ceil(10.0 * rate / frequency)));
  const float sign = excitation == Excitation::Mid ? 1.0f : -1.0f;
  // Normal equations of the fit, for the input (x) and the output (y).
  double cc = 0, cs = 0, ss = 0, xc = 0, xs = 0, yc = 0, ys = 0;
  float frames[2 * MAX_BLOCK_FRAMES];
  float input[MAX_BLOCK_FRAMES];
  for (std::size_t done = 0; done < settle + window;) {
    const std::size_t n = std::min<std::size_t>(MAX_BLOCK_FRAMES, settle + window - done);
    for (std::size_t j = 0; j < n; ++j) {
      input[j] = static_cast<float>(std::sin(w * static_cast<double>(done + j)));
      frames[2 * j] = input[j];
      frames[2 * j + 1] = sign * input[j];
    }
    Process(frames, frames, fx.get(), static_cast<std::uint16_t>(n));
    for (std::size_t j = 0; j < n; ++j) {
      if (done + j < settle) continue;
      const double phase = w * static_cast<double>(done + j);
      const double c = std::cos(phase), s = std::sin(phase);
      cc += c * c, cs += c * s, ss += s * s;
      xc += input[j] * c, xs += input[j] * s;
      yc += frames[2 * j] * c, ys += frames[2 * j] * s;
    }
    done += n;
  }
  const double det = cc * ss - cs * cs;
  auto amplitude = [&](double pc, double ps) {
    const double a = (pc * ss - ps * cs) / det, b = (ps * cc - pc * cs) / det;
    return std::hypot(a, b);
  };
  return 20.0 * std::log10(amplitude(yc, ys) / amplitude(xc, xs));
}

const char* KindName(Excitation e) { return e == Excitation::Mid ? "mid" : "side"; }

}  // namespace

std::vector<double> ResponseFrequencies(std::uint32_t rate) {
  // 24 points per octave, nearly: 240 steps over the 1000:1 range.
  constexpr int kSteps = 240;
  std::vector<double> f;
  for (int k = 0; k <= kSteps; ++k) {
    const double hz = 20.0 * std::pow(1000.0, static_cast<double>(k) / kSteps);
    if (hz < 0.5 * rate) f.push_back(hz);
  }
  return f;
}

std::vector<double> MeasureGainDb(int preset, std::uint32_t rate, Excitation excitation,
                                  const std::vector<double>& frequencies) {
  std::vector<double> gains;
  for (double f : frequencies)
    gains.push_back(f < 0.5 * rate ? ToneGainDb(preset, rate, excitation, f) : std::nan(""));
  return gains;
}

std::string ResponseCsv(const std::vector<double>& frequencies, const std::vector<Curve>& curves) {
  std::string csv = "frequency_hz";
  char cell[64];
  for (const Curve& c : curves) {
    if (c.rate) std::snprintf(cell, sizeof cell, ",preset%d_%s_db_%u", c.preset, KindName(c.excitation), c.rate);
    else std::snprintf(cell, sizeof cell, ",preset%d_%s_db", c.preset, KindName(c.excitation));
    csv += cell;
  }
  csv += '\n';
  for (std::size_t i = 0; i < frequencies.size(); ++i) {
    std::snprintf(cell, sizeof cell, "%.3f", frequencies[i]);
    csv += cell;
    for (const Curve& c : curves) {
      // A frequency the rate cannot hold is left empty.
      if (std::isnan(c.gainDb[i])) std::snprintf(cell, sizeof cell, ",");
      else std::snprintf(cell, sizeof cell, ",%.4f", c.gainDb[i]);
      csv += cell;
    }
    csv += '\n';
  }
  return csv;
}

void PrintKeyFigures(const std::vector<int>& presets, std::uint32_t rate) {
  // Only frequencies below half the rate.
  std::vector<double> sideAt;
  for (double f : {100, 300, 1000, 1500, 3000, 10000})
    if (f < 0.5 * rate) sideAt.push_back(f);
  std::printf("gain in dB at %u Hz   mono (L = R)   side (L = -R) at:", rate);
  for (double f : sideAt) std::printf(f < 1000 ? " %6.0f Hz" : " %5.4g kHz", f < 1000 ? f : f / 1000);
  std::printf("\n");
  for (int p : presets) {
    std::printf("preset %d%s", p, p == 2 ? " (default)" : "          ");
    const double mono = MeasureGainDb(p, rate, Excitation::Mid, {1000.0})[0];
    std::printf("   %+10.2f   %16s", mono, "");
    for (double g : MeasureGainDb(p, rate, Excitation::Side, sideAt)) std::printf(" %+9.2f", g);
    std::printf("\n");
  }
}

std::string ResponseSvg(const std::vector<double>& frequencies, const std::vector<Curve>& curves,
                        const std::vector<std::uint32_t>& rates) {
  Plot plot;
  std::string atRates;
  for (std::size_t k = 0; k < rates.size(); ++k)
    atRates += (k == 0 ? "" : k + 1 == rates.size() ? " and " : ", ") + std::to_string(rates[k]);
  plot.title = "Magnitude response of the enhancer at " + atRates + " Hz";
  plot.yLabel = "Gain (dB), left output over left input";
  double lo = 0, hi = 0;
  for (const Curve& c : curves)
    for (double g : c.gainDb)
      if (std::isfinite(g)) lo = std::min(lo, g), hi = std::max(hi, g);
  plot.dbHi = std::ceil((hi + 1) / 10) * 10;
  // Below this the side paths only show how steep the crossover is.
  plot.dbLo = std::max(std::floor(lo / 10) * 10, plot.dbHi - 80);
  const char* colours[] = {"#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#ff7f0e"};
  // A colour per preset; with several rates, per rate.
  auto colour = [&](const Curve& c) {
    const auto at = std::find(rates.begin(), rates.end(), c.rate);
    return colours[(c.rate && at != rates.end() ? at - rates.begin() : c.preset) % 5];
  };
  if (rates.size() > 1) plot.keyWidth = 300;
  for (const Curve& c : curves) {
    const std::string at = c.rate ? " at " + std::to_string(c.rate) + " Hz" : "";
    const std::string label = "preset " + std::to_string(c.preset) + at + ", " +
                              (c.excitation == Excitation::Mid ? "mid (L = R)" : "side (L = \xe2\x88\x92R)");
    plot.lines.push_back({frequencies, c.gainDb, colour(c), c.excitation == Excitation::Mid, label});
  }
  plot.note = "Dashed lines of equal gain overlap.";
  return PlotSvg(plot);
}

}  // namespace enhance
