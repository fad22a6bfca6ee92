#include "response.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <memory>

#include "msenhancer.h"

namespace enhance {

namespace {

struct InstanceDeleter {
  void operator()(EffectInstance* fx) const { Deallocate(fx); }
};

// Left output for the input frame (1, 1) or (1, -1) followed by silence,
// over one second: every section of the chain has decayed far below the
// single-precision floor by then, at any rate.
std::vector<double> ImpulseResponse(int preset, std::uint32_t rate, Excitation excitation) {
  std::unique_ptr<EffectInstance, InstanceDeleter> fx(InitEffect(32, 2, 1, rate));
  if (!fx) return {};
  const std::int32_t index = preset;
  SetParam(fx.get(), PARAM_PRESET, &index);
  const std::size_t length = std::max<std::size_t>(rate, MAX_BLOCK_FRAMES);
  std::vector<double> h;
  h.reserve(length);
  float frames[2 * MAX_BLOCK_FRAMES];
  for (std::size_t done = 0; done < length; done += MAX_BLOCK_FRAMES) {
    std::fill(std::begin(frames), std::end(frames), 0.0f);
    if (done == 0) {
      frames[0] = 1.0f;
      frames[1] = excitation == Excitation::Mid ? 1.0f : -1.0f;
    }
    Process(frames, frames, fx.get(), MAX_BLOCK_FRAMES);
    for (std::size_t j = 0; j < MAX_BLOCK_FRAMES; ++j) h.push_back(frames[2 * j]);
  }
  while (!h.empty() && h.back() == 0.0) h.pop_back();
  return h;
}

// |sum h[n] e^(-i w n)| in dB, the discrete-time Fourier transform of h at
// the tone's frequency.
double GainDb(const std::vector<double>& h, double frequency, std::uint32_t rate) {
  const double pi = 3.14159265358979323846;
  const std::complex<double> step = std::polar(1.0, -2.0 * pi * frequency / rate);
  std::complex<double> phasor = 1.0, sum = 0.0;
  for (double x : h) {
    sum += x * phasor;
    phasor *= step;
  }
  return 20.0 * std::log10(std::abs(sum));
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
  const std::vector<double> h = ImpulseResponse(preset, rate, excitation);
  std::vector<double> gains;
  for (double f : frequencies) gains.push_back(GainDb(h, f, rate));
  return gains;
}

std::string ResponseCsv(const std::vector<double>& frequencies, const std::vector<Curve>& curves) {
  std::string csv = "frequency_hz";
  char cell[64];
  for (const Curve& c : curves) {
    std::snprintf(cell, sizeof cell, ",preset%d_%s_db", c.preset, KindName(c.excitation));
    csv += cell;
  }
  csv += '\n';
  for (std::size_t i = 0; i < frequencies.size(); ++i) {
    std::snprintf(cell, sizeof cell, "%.3f", frequencies[i]);
    csv += cell;
    for (const Curve& c : curves) {
      std::snprintf(cell, sizeof cell, ",%.4f", c.gainDb[i]);
      csv += cell;
    }
    csv += '\n';
  }
  return csv;
}

void PrintKeyFigures(const std::vector<int>& presets, std::uint32_t rate) {
  const std::vector<double> sideAt = {100, 300, 1000, 1500, 3000, 10000};
  std::printf("gain in dB at %u Hz   mono (L = R)   side (L = -R) at:", rate);
  for (double f : sideAt) std::printf(f < 1000 ? " %6.0f Hz" : " %5.4g kHz", f < 1000 ? f : f / 1000);
  std::printf("\n");
  for (int p : presets) {
    std::printf("preset %d%s", p, p == 2 ? " (default)" : "          ");
    const double mono = MeasureGainDb(p, rate, Excitation::Mid, {1000.0})[0];
    std::printf("   %+10.2f   %16s", mono, "");
    std::vector<double> usable;
    for (double f : sideAt)
      if (f < 0.5 * rate) usable.push_back(f);
    for (double g : MeasureGainDb(p, rate, Excitation::Side, usable)) std::printf(" %+9.2f", g);
    std::printf("\n");
  }
}

std::string ResponseSvg(const std::vector<double>& frequencies, const std::vector<Curve>& curves,
                        std::uint32_t rate) {
  // Plot area in pixels.
  const double left = 70, top = 50, width = 760, height = 440, legendX = left + width + 20;
  const double fLo = 20, fHi = 20000;
  double lo = 0, hi = 0;
  for (const Curve& c : curves)
    for (double g : c.gainDb)
      if (std::isfinite(g)) lo = std::min(lo, g), hi = std::max(hi, g);
  double yHi = std::ceil((hi + 1) / 10) * 10;
  // Below this the side paths only show how steep the crossover is.
  double yLo = std::max(std::floor(lo / 10) * 10, yHi - 80);
  auto x = [&](double f) { return left + width * std::log10(f / fLo) / std::log10(fHi / fLo); };
  auto y = [&](double db) { return top + height * (yHi - db) / (yHi - yLo); };

  std::string s;
  char buf[512];
  auto put = [&](const char* fmt, auto... args) {
    std::snprintf(buf, sizeof buf, fmt, args...);
    s += buf;
  };
  put("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" "
      "viewBox=\"0 0 %.0f %.0f\" font-family=\"sans-serif\" font-size=\"12\">\n",
      legendX + 230, top + height + 60, legendX + 230, top + height + 60);
  put("<rect width=\"100%%\" height=\"100%%\" fill=\"white\"/>\n");
  put("<text x=\"%.0f\" y=\"28\" font-size=\"16\" text-anchor=\"middle\">Magnitude response of "
      "the enhancer at %u Hz</text>\n", left + width / 2, rate);
  put("<clipPath id=\"plot\"><rect x=\"%.0f\" y=\"%.0f\" width=\"%.0f\" height=\"%.0f\"/></clipPath>\n",
      left, top, width, height);
  // Grid: decades and their 2 and 5, every 10 dB.
  s += "<g stroke=\"#ddd\" stroke-width=\"1\">\n";
  const double ticks[] = {20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000};
  for (double f : ticks) put("<line x1=\"%.1f\" y1=\"%.0f\" x2=\"%.1f\" y2=\"%.0f\"/>\n", x(f), top, x(f), top + height);
  for (double db = yLo; db <= yHi; db += 10)
    put("<line x1=\"%.0f\" y1=\"%.1f\" x2=\"%.0f\" y2=\"%.1f\"/>\n", left, y(db), left + width, y(db));
  s += "</g>\n<g text-anchor=\"middle\">\n";
  for (double f : ticks)
    put("<text x=\"%.1f\" y=\"%.0f\">%g%s</text>\n", x(f), top + height + 18, f >= 1000 ? f / 1000 : f,
        f >= 1000 ? "k" : "");
  s += "</g>\n<g text-anchor=\"end\">\n";
  for (double db = yLo; db <= yHi; db += 10)
    put("<text x=\"%.0f\" y=\"%.1f\">%+.0f</text>\n", left - 8, y(db) + 4, db);
  s += "</g>\n";
  put("<text x=\"%.0f\" y=\"%.0f\" text-anchor=\"middle\">Frequency (Hz)</text>\n", left + width / 2,
      top + height + 42);
  put("<text transform=\"translate(20 %.0f) rotate(-90)\" text-anchor=\"middle\">Gain (dB), left "
      "output over left input</text>\n", top + height / 2);
  put("<rect x=\"%.0f\" y=\"%.0f\" width=\"%.0f\" height=\"%.0f\" fill=\"none\" stroke=\"#444\"/>\n",
      left, top, width, height);

  const char* colours[] = {"#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#ff7f0e"};
  s += "<g fill=\"none\" stroke-width=\"2\" clip-path=\"url(#plot)\">\n";
  for (const Curve& c : curves) {
    put("<polyline stroke=\"%s\"%s points=\"", colours[c.preset % 5],
        c.excitation == Excitation::Mid ? " stroke-dasharray=\"6 4\"" : "");
    for (std::size_t i = 0; i < frequencies.size(); ++i) {
      // Off-scale points are pinned just below the plot, where the clip hides them.
      const double g = std::isfinite(c.gainDb[i]) ? std::max(c.gainDb[i], yLo - 20) : yLo - 20;
      put("%s%.1f,%.1f", i ? " " : "", x(frequencies[i]), y(g));
    }
    s += "\"/>\n";
  }
  s += "</g>\n";
  for (std::size_t k = 0; k < curves.size(); ++k) {
    const Curve& c = curves[k];
    const double ly = top + 10 + 20 * static_cast<double>(k);
    put("<line x1=\"%.0f\" y1=\"%.0f\" x2=\"%.0f\" y2=\"%.0f\" stroke=\"%s\" stroke-width=\"2\"%s/>\n",
        legendX, ly, legendX + 30, ly, colours[c.preset % 5],
        c.excitation == Excitation::Mid ? " stroke-dasharray=\"6 4\"" : "");
    put("<text x=\"%.0f\" y=\"%.0f\">preset %d, %s</text>\n", legendX + 38, ly + 4, c.preset,
        c.excitation == Excitation::Mid ? "mid (L = R)" : "side (L = \xe2\x88\x92R)");
  }
  s += "</svg>\n";
  return s;
}

}  // namespace enhance
