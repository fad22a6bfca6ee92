#include "analysis_report.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "plot.h"

namespace enhance {

namespace {

// Energy as a level: 10 log10(energy), -inf for 0.
double Db(double energy) { return 10.0 * std::log10(energy); }

// Side over mid in dB: -inf without side, inf without mid, undefined
// without either.
double RatioDb(double side, double mid) { return 10.0 * std::log10(side / mid); }

// After minus before; equal figures (both -inf too) differ by 0.
double Difference(double before, double after) { return before == after ? 0.0 : after - before; }

struct Measure {
  const char* name;   // in the CSV
  const char* label;  // in the table
  const char* unit;
  int decimals;       // in the table
  std::function<double(const Analysis&)> value;
};

const std::vector<Measure>& Measures() {
  static const std::vector<Measure> m = {
      {"integrated_loudness", "integrated loudness", "LUFS", 1,
       [](const Analysis& a) { return a.loudness.integratedLufs; }},
      {"loudness_range", "loudness range", "LU", 1, [](const Analysis& a) { return a.loudness.rangeLu; }},
      {"sample_peak", "sample peak", "dBFS", 1, [](const Analysis& a) { return a.loudness.samplePeakDb; }},
      {"true_peak", "true peak", "dBTP", 1, [](const Analysis& a) { return a.loudness.truePeakDb; }},
      {"mono_loudness", "mono fold-down loudness", "LUFS", 1, [](const Analysis& a) { return a.monoLufs; }},
      {"mono_minus_stereo", "  against stereo", "LU", 1,
       [](const Analysis& a) { return Difference(a.loudness.integratedLufs, a.monoLufs); }},
      {"mid_level", "mid level", "dBFS", 1, [](const Analysis& a) { return Db(a.midEnergy); }},
      {"side_level", "side level", "dBFS", 1, [](const Analysis& a) { return Db(a.sideEnergy); }},
      {"side_to_mid", "side-to-mid energy", "dB", 1,
       [](const Analysis& a) { return RatioDb(a.sideEnergy, a.midEnergy); }},
      {"correlation", "correlation", "", 2, [](const Analysis& a) { return a.correlation; }},
  };
  return m;
}

// Band k of a file, or null.
const Band* FindBand(const Analysis& a, int k) {
  for (const Band& b : a.bands)
    if (b.index == k) return &b;
  return nullptr;
}

// Every band index of any of the files, in order.
std::vector<int> BandIndices(const std::vector<Analysis>& files) {
  std::vector<int> ks;
  for (const Analysis& a : files)
    for (const Band& b : a.bands)
      if (std::find(ks.begin(), ks.end(), b.index) == ks.end()) ks.push_back(b.index);
  std::sort(ks.begin(), ks.end());
  return ks;
}

std::string Cell(double v, int decimals, bool sign) {
  if (std::isnan(v)) return "n/a";
  if (std::isinf(v)) return v < 0 ? "-inf" : "+inf";
  // Rounded first, so that what shows as zero carries no sign of its own.
  const double scale = std::pow(10.0, decimals), shown = std::round(v * scale) / scale;
  char text[32];
  std::snprintf(text, sizeof text, sign ? "%+.*f" : "%.*f", decimals, shown == 0 ? 0.0 : shown);
  return text;
}

std::string CsvNumber(double v) {
  if (std::isnan(v)) return "";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char text[32];
  std::snprintf(text, sizeof text, "%.4f", v == 0 ? 0.0 : v);
  return text;
}

std::string Describe(const Analysis& a) {
  char text[96];
  std::snprintf(text, sizeof text, ": %d Hz, %d channel%s, %.3f s", a.rate, a.channels, a.channels == 1 ? "" : "s",
                a.rate > 0 ? static_cast<double>(a.frames) / a.rate : 0.0);
  return a.path + text;
}

// The values of one figure for each file, and the difference of two.
std::vector<double> Values(const std::vector<Analysis>& files,
                           const std::function<double(const Analysis&)>& f) {
  std::vector<double> v;
  for (const Analysis& a : files) v.push_back(f(a));
  if (v.size() == 2) v.push_back(Difference(v[0], v[1]));
  return v;
}

void PrintRow(std::FILE* to, const std::string& label, const char* unit, int decimals,
              const std::vector<double>& v) {
  std::fprintf(to, "%-26s %-5s", label.c_str(), unit);
  for (std::size_t i = 0; i < v.size(); ++i) std::fprintf(to, " %9s", Cell(v[i], decimals, i == 2).c_str());
  std::fprintf(to, "\n");
}

}  // namespace

void PrintTable(std::FILE* to, const std::vector<Analysis>& files) {
  const bool pair = files.size() == 2;
  if (pair) {
    std::fprintf(to, "in:  %s\nout: %s\n\n%-32s %9s %9s %9s\n", Describe(files[0]).c_str(),
                 Describe(files[1]).c_str(), "", "in", "out", "out - in");
  } else {
    std::fprintf(to, "%s\n\n", Describe(files[0]).c_str());
  }
  for (const Measure& m : Measures()) PrintRow(to, m.label, m.unit, m.decimals, Values(files, m.value));
  // Octaves: each the three third-octave bands around its centre.
  std::fprintf(to, "side-to-mid energy by octave (every third-octave band in --csv)\n");
  const std::vector<int> ks = BandIndices(files);
  for (int centre = -15; !ks.empty() && centre - 1 <= ks.back(); centre += 3) {
    if (centre + 1 < ks.front()) continue;
    auto octave = [centre](const Analysis& a) {
      double mid = 0, side = 0;
      bool any = false;
      for (int k = centre - 1; k <= centre + 1; ++k)
        if (const Band* b = FindBand(a, k)) mid += b->midEnergy, side += b->sideEnergy, any = true;
      return any ? RatioDb(side, mid) : std::nan("");
    };
    char label[32];
    const double hz = NominalHz(centre);
    std::snprintf(label, sizeof label, hz < 1000 ? "  %g Hz" : "  %g kHz", hz < 1000 ? hz : hz / 1000);
    PrintRow(to, label, "dB", 1, Values(files, octave));
  }
}

std::string ReportCsv(const std::vector<Analysis>& files) {
  std::string csv =
      files.size() == 2 ? "measure,band_hz,unit,in,out,difference\n" : "measure,band_hz,unit,value\n";
  auto row = [&](const std::string& name, const std::string& band, const char* unit,
                 const std::vector<double>& v) {
    for (const std::string& cell : {name, band, std::string(unit)}) csv += cell + ',';
    csv.pop_back();
    for (double x : v) csv += ',' + CsvNumber(x);
    csv += '\n';
  };
  for (const Measure& m : Measures()) row(m.name, "", m.unit, Values(files, m.value));
  const std::vector<int> ks = BandIndices(files);
  struct BandMeasure {
    const char* name;
    const char* unit;
    double (*value)(const Band&);
  };
  const BandMeasure bandMeasures[] = {
      {"mid_level", "dBFS", [](const Band& b) { return Db(b.midEnergy); }},
      {"side_level", "dBFS", [](const Band& b) { return Db(b.sideEnergy); }},
      {"side_to_mid", "dB", [](const Band& b) { return RatioDb(b.sideEnergy, b.midEnergy); }},
  };
  for (const BandMeasure& m : bandMeasures) {
    for (int k : ks) {
      char band[32];
      std::snprintf(band, sizeof band, "%g", NominalHz(k));
      row(m.name, band, m.unit, Values(files, [&](const Analysis& a) {
            const Band* b = FindBand(a, k);
            return b ? m.value(*b) : std::nan("");
          }));
    }
  }
  return csv;
}

std::string SpectraSvg(const std::vector<Analysis>& files) {
  const bool pair = files.size() == 2;
  Plot plot;
  plot.title = "Mid and side spectra in third-octave bands";
  plot.subtitles = pair ? std::vector<std::string>{"before (dashed): " + files[0].path, "after (solid): " + files[1].path}
                        : std::vector<std::string>{files[0].path};
  // The image as a whole, beside the bands.
  char fact[120];
  auto figures = [&](const char* format, auto value) {
    std::string text;
    for (const Analysis& a : files) {
      std::snprintf(fact, sizeof fact, format, value(a));
      text += (text.empty() ? "" : " \xe2\x86\x92 ") + std::string(fact);
    }
    return text;
  };
  plot.facts = {"correlation" + std::string(pair ? ", before \xe2\x86\x92 after" : ""),
                "  " + figures("%.2f", [](const Analysis& a) { return a.correlation; }),
                "mono fold-down against stereo, LU",
                "  " + figures("%+.1f", [](const Analysis& a) { return a.monoLufs - a.loudness.integratedLufs; })};
  plot.yLabel = "Level in the band (dB relative to full scale)";
  plot.key = PlotKey::LineEnds;
  plot.note = "mid (L + R) / 2, side (L \xe2\x88\x92 R) / 2";
  int rate = 0;
  for (const Analysis& a : files) rate = std::max(rate, a.rate);
  plot.hzHi = 0.5 * rate;
  const char* kMid = "#1f77b4";
  const char* kSide = "#d62728";
  for (int part = 0; part < 2; ++part) {
    for (std::size_t i = 0; i < files.size(); ++i) {
      PlotLine line;
      line.colour = part == 0 ? kMid : kSide;
      line.dashed = pair && i == 0;
      line.label = std::string(part == 0 ? "mid" : "side") + (pair ? i == 0 ? ", before" : ", after" : "");
      for (const Band& b : files[i].bands) {
        line.hz.push_back(b.centreHz);
        line.db.push_back(Db(part == 0 ? b.midEnergy : b.sideEnergy));
      }
      plot.lines.push_back(line);
    }
  }
  double hi = -INFINITY, lo = INFINITY;
  for (const PlotLine& l : plot.lines)
    for (double db : l.db)
      if (std::isfinite(db)) hi = std::max(hi, db), lo = std::min(lo, db);
  if (!std::isfinite(hi)) hi = lo = 0;  // silence: an empty plot below 0 dB
  plot.dbHi = std::ceil(hi / 10) * 10;
  plot.dbLo = std::max(std::floor(lo / 10) * 10, plot.dbHi - 80);
  if (plot.dbLo == plot.dbHi) plot.dbLo -= 10;
  return PlotSvg(plot);
}

}  // namespace enhance
