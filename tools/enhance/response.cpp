#include "response.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "msenhancer.h"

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
  // Plot area in pixels; the legend is wider when it names rates.
  const double legendWidth = rates.size() > 1 ? 300 : 230;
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
      legendX + legendWidth, top + height + 60, legendX + legendWidth, top + height + 60);
  put("<rect width=\"100%%\" height=\"100%%\" fill=\"white\"/>\n");
  std::string atRates;
  for (std::size_t k = 0; k < rates.size(); ++k)
    atRates += (k == 0 ? "" : k + 1 == rates.size() ? " and " : ", ") + std::to_string(rates[k]);
  put("<text x=\"%.0f\" y=\"28\" font-size=\"16\" text-anchor=\"middle\">Magnitude response of "
      "the enhancer at %s Hz</text>\n", left + width / 2, atRates.c_str());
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
    put("<text x=\"%.0f\" y=\"%.1f\">%s%.0f</text>\n", left - 8, y(db) + 4,
        db < 0 ? "\xe2\x88\x92" : db > 0 ? "+" : "", std::fabs(db));
  s += "</g>\n";
  put("<text x=\"%.0f\" y=\"%.0f\" text-anchor=\"middle\">Frequency (Hz)</text>\n", left + width / 2,
      top + height + 42);
  put("<text transform=\"translate(20 %.0f) rotate(-90)\" text-anchor=\"middle\">Gain (dB), left "
      "output over left input</text>\n", top + height / 2);
  put("<rect x=\"%.0f\" y=\"%.0f\" width=\"%.0f\" height=\"%.0f\" fill=\"none\" stroke=\"#444\"/>\n",
      left, top, width, height);

  const char* colours[] = {"#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#ff7f0e"};
  // A colour per preset; with several rates, per rate.
  auto colour = [&](const Curve& c) {
    const auto at = std::find(rates.begin(), rates.end(), c.rate);
    return colours[(c.rate && at != rates.end() ? at - rates.begin() : c.preset) % 5];
  };
  s += "<g fill=\"none\" stroke-width=\"2\" clip-path=\"url(#plot)\">\n";
  for (const Curve& c : curves) {
    put("<polyline stroke=\"%s\"%s points=\"", colour(c),
        c.excitation == Excitation::Mid ? " stroke-dasharray=\"6 4\"" : "");
    for (std::size_t i = 0; i < frequencies.size(); ++i) {
      if (std::isnan(c.gainDb[i])) continue;  // above half the curve's rate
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
        legendX, ly, legendX + 30, ly, colour(c),
        c.excitation == Excitation::Mid ? " stroke-dasharray=\"6 4\"" : "");
    const std::string at = c.rate ? " at " + std::to_string(c.rate) + " Hz" : "";
    put("<text x=\"%.0f\" y=\"%.0f\">preset %d%s, %s</text>\n", legendX + 38, ly + 4, c.preset, at.c_str(),
        c.excitation == Excitation::Mid ? "mid (L = R)" : "side (L = \xe2\x88\x92R)");
  }
  put("<text x=\"%.0f\" y=\"%.0f\" fill=\"#555\">Dashed lines of equal gain overlap.</text>\n",
      legendX, top + 10 + 20 * static_cast<double>(curves.size()) + 4);
  s += "</svg>\n";
  return s;
}

}  // namespace enhance
