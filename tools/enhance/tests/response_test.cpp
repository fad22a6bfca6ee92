// The measured response against the figures the effect is known for and
// against a double-precision model of its chain.
#include <cmath>
#include <complex>
#include <fstream>
#include <map>
#include <sstream>

#include "support.h"

namespace enhance_test {
namespace {

using Complex = std::complex<double>;
const double kPi = 3.14159265358979323846;

double FromDb(double db) { return std::pow(10.0, db / 20.0); }

// A normalised section b0, b1, b2, -a1, -a2 at the angular frequency w.
Complex Section(const double (&c)[5], double w) {
  const Complex z1 = std::polar(1.0, -w), z2 = z1 * z1;
  return (c[0] + c[1] * z1 + c[2] * z2) / (1.0 - c[3] * z1 - c[4] * z2);
}

// The fixed side equalisers, stored for 48000 Hz and used unchanged at
// every rate.
const double kSideEq[2][5] = {{0.961765349, -1.87034881, 0.945225775, 1.87034881, -0.906991124},
                              {1.16145241, -1.72206271, 0.707510471, 1.78245139, -0.808574259}};
const double kSecondSideEq[2][5] = {{1, -1.87034881, 0.906991124, 1.87034881, -0.906991124},
                                    {1.21938741, -1.69176185, 0.679876387, 1.78245139, -0.808574259}};

struct Preset {
  double sideGainDb, secondInputDb, secondSideGainDb, secondMixDb, outputGainDb;
};
const Preset kPresets[5] = {{-3, -15, 0, -100, 0},
                            {-10, -15, 0, -100, 5},
                            {-13.6, -15.5, 0.2, -100, 5},
                            {-10, -15, -4, 0, 5},
                            {-16, -15, -10, 0, 0}};

// The bilinear second-order highpass s^2 / (s^2 + s/Q + 1), warped to its
// corner: at the tone, s = j tan(pi f / rate) / tan(pi fc / rate).
double Highpass(double f, double fc, double q, double designRate, double rate) {
  const double w = std::tan(kPi * f / rate) / std::tan(kPi * fc / designRate);
  return w * w / std::sqrt((1 - w * w) * (1 - w * w) + (w / q) * (w / q));
}

// Gain from left input to left output. Mid: 2 a m gO (1 + gM gI), flat.
// Side: 2 a m gO s HP^2 (gS EQ2 + gM gI gS2 EQ3), HP designed for the
// stream's rate (48000 for rates without their own design).
double ModelDb(int preset, bool side, double f, double rate) {
  const Preset& p = kPresets[preset];
  const double a = FromDb(-23.5), m = FromDb(20), s = FromDb(10);
  const double gO = FromDb(p.outputGainDb), gM = FromDb(p.secondMixDb), gI = FromDb(p.secondInputDb);
  if (!side) return 20 * std::log10(2 * a * m * gO * (1 + gM * gI));
  const double designRate = rate == 44100 || rate == 32000 ? rate : 48000;
  const double hp = Highpass(f, 300, 0.707, designRate, rate);
  const double w = 2 * kPi * f / rate;
  const Complex eq2 = Section(kSideEq[0], w) * Section(kSideEq[1], w);
  const Complex eq3 = Section(kSecondSideEq[0], w) * Section(kSecondSideEq[1], w);
  const Complex paths = FromDb(p.sideGainDb) * eq2 + gM * gI * FromDb(p.secondSideGainDb) * eq3;
  return 20 * std::log10(2 * a * m * gO * s * hp * hp * std::abs(paths));
}

struct Table {
  std::vector<std::string> header;
  std::vector<std::vector<double>> rows;
};

Table ReadCsv(const std::filesystem::path& path) {
  std::ifstream f(path);
  Table t;
  std::string line, cell;
  std::getline(f, line);
  for (std::stringstream s(line); std::getline(s, cell, ',');) t.header.push_back(cell);
  while (std::getline(f, line)) {
    std::vector<double> row;
    for (std::stringstream s(line); std::getline(s, cell, ',');) row.push_back(std::stod(cell));
    EXPECT_EQ(row.size(), t.header.size()) << line;
    t.rows.push_back(row);
  }
  return t;
}

using Response = TempDir;

// All five presets at 48000 Hz: log-spaced from 20 Hz to 20 kHz, flat mono
// gains of +2.52, +7.52, +7.52, +8.94 and +3.94 dB, and every point of
// every curve on the model.
TEST_F(Response, AllPresetsAgreeWithTheModel) {
  const Result run = Enhance({"response", "--csv", Str("r.csv"), "--svg", Str("r.svg")});
  ASSERT_EQ(run.status, 0) << run.err;
  const Table t = ReadCsv(Path("r.csv"));
  ASSERT_EQ(t.header.size(), 11u);
  EXPECT_EQ(t.header[0], "frequency_hz");
  ASSERT_GT(t.rows.size(), 100u);
  EXPECT_NEAR(t.rows.front()[0], 20.0, 1e-9);
  EXPECT_NEAR(t.rows.back()[0], 20000.0, 1e-9);
  const double ratio = t.rows[1][0] / t.rows[0][0];
  for (std::size_t i = 1; i < t.rows.size(); ++i)
    EXPECT_NEAR(t.rows[i][0] / t.rows[i - 1][0], ratio, 1e-4) << "log-spaced at row " << i;

  const double statedMono[5] = {2.52, 7.52, 7.52, 8.94, 3.94};
  for (int p = 0; p < 5; ++p) {
    EXPECT_EQ(t.header[1 + 2 * p], "preset" + std::to_string(p) + "_mid_db");
    EXPECT_EQ(t.header[2 + 2 * p], "preset" + std::to_string(p) + "_side_db");
    for (const auto& row : t.rows) {
      const double f = row[0];
      EXPECT_NEAR(row[1 + 2 * p], statedMono[p], 0.005) << "preset " << p << " mid at " << f;
      EXPECT_NEAR(row[1 + 2 * p], ModelDb(p, false, f, 48000), 0.001) << "preset " << p << " mid at " << f;
      EXPECT_NEAR(row[2 + 2 * p], ModelDb(p, true, f, 48000), 0.005) << "preset " << p << " side at " << f;
    }
  }
}

// The figures printed for preset 0: side tones at 100 Hz, 1 kHz and 1.5 kHz
// come out 13.8 dB softer, 22.6 and 5.88 dB louder.
TEST_F(Response, KeyFiguresOfPresetZero) {
  const Result run = Enhance({"response", "--preset", "0"});
  ASSERT_EQ(run.status, 0) << run.err;
  std::stringstream out(run.out);
  std::string header, row;
  std::getline(out, header);
  std::getline(out, row);
  EXPECT_NE(header.find("mono"), std::string::npos) << header;
  std::stringstream cells(row);
  std::string word;
  int preset;
  double mono, side[6];
  cells >> word >> preset >> mono;
  for (double& g : side) cells >> g;
  ASSERT_FALSE(cells.fail()) << run.out;
  EXPECT_EQ(word, "preset");
  EXPECT_EQ(preset, 0);
  EXPECT_NEAR(mono, 2.52, 0.005);
  EXPECT_NEAR(side[0], -13.8, 0.05);  // 100 Hz
  EXPECT_NEAR(side[2], 22.6, 0.05);   // 1 kHz
  EXPECT_NEAR(side[3], 5.88, 0.005);  // 1.5 kHz
  EXPECT_FALSE(std::getline(out, row)) << "one preset only";
}

// Rates with a crossover of their own (44100 Hz) and without (96000 Hz,
// which uses the 48000 Hz design at twice its frequencies).
TEST_F(Response, OtherRatesFollowTheirCrossover) {
  for (int rate : {44100, 96000, 32000, 8000}) {
    SCOPED_TRACE(rate);
    const Result run = Enhance({"response", "--preset", "2", "--rate", std::to_string(rate), "--csv", Str("r.csv")});
    ASSERT_EQ(run.status, 0) << run.err;
    const Table t = ReadCsv(Path("r.csv"));
    ASSERT_EQ(t.header.size(), 3u);
    EXPECT_LT(t.rows.back()[0], rate / 2.0);
    for (const auto& row : t.rows) {
      EXPECT_NEAR(row[1], 7.52, 0.005);
      EXPECT_NEAR(row[2], ModelDb(2, true, row[0], rate), 0.005) << "side at " << row[0];
    }
  }
}

// The printed figures, too, stop below half the rate.
TEST_F(Response, KeyFiguresStopBelowHalfTheRate) {
  const Result low = Enhance({"response", "--preset", "2", "--rate", "8000"});
  ASSERT_EQ(low.status, 0) << low.err;
  EXPECT_NE(low.out.find("3 kHz"), std::string::npos) << low.out;
  EXPECT_EQ(low.out.find("10 kHz"), std::string::npos) << low.out;
  std::stringstream rows(low.out);
  std::string header, row, word;
  std::getline(rows, header);
  std::getline(rows, row);
  std::stringstream cells(row);
  std::vector<double> values;
  cells >> word >> word >> word;  // "preset 2 (default)"
  for (double v; cells >> v;) values.push_back(v);
  EXPECT_EQ(values.size(), 1u + 5u) << "mono and five side figures: " << row;
}

// Several rates in one measurement: a curve of each per preset and input,
// empty cells at and above a rate's half (16 kHz at 32000 Hz), and the
// rates in the labels.
TEST_F(Response, RatesCompareInOnePlot) {
  const Result run = Enhance({"response", "--preset", "2", "--rate", "32000", "--rate", "48000", "--rate", "96000",
                              "--csv", Str("r.csv"), "--svg", Str("r.svg")});
  ASSERT_EQ(run.status, 0) << run.err;
  std::ifstream f(Path("r.csv"));
  std::string header, line;
  std::getline(f, header);
  EXPECT_EQ(header,
            "frequency_hz,preset2_mid_db_32000,preset2_side_db_32000,preset2_mid_db_48000,preset2_side_db_48000,"
            "preset2_mid_db_96000,preset2_side_db_96000");
  std::size_t rows = 0, empty = 0;
  while (std::getline(f, line)) {
    ++rows;
    std::stringstream cells(line);
    std::string cell;
    std::vector<std::string> all;
    while (std::getline(cells, cell, ',')) all.push_back(cell);
    all.resize(7);
    const double hz = std::stod(all[0]);
    for (int k = 0; k < 3; ++k) {
      const double rate = k == 0 ? 32000 : k == 1 ? 48000 : 96000;
      EXPECT_EQ(all[1 + 2 * k].empty(), hz >= rate / 2) << line;
      if (!all[2 + 2 * k].empty()) {
        EXPECT_NEAR(std::stod(all[2 + 2 * k]), ModelDb(2, true, hz, rate), 0.005) << line;
      }
    }
    empty += all[1].empty();
  }
  EXPECT_EQ(rows, 241u);
  EXPECT_GT(empty, 0u);
  std::ifstream plot(Path("r.svg"));
  const std::string svg((std::istreambuf_iterator<char>(plot)), std::istreambuf_iterator<char>());
  EXPECT_NE(svg.find("at 32000, 48000 and 96000 Hz"), std::string::npos);
  for (const char* label : {"preset 2 at 32000 Hz, side", "preset 2 at 96000 Hz, mid"})
    EXPECT_NE(svg.find(label), std::string::npos) << label;
}

// Rendered with --resample, a 96000 Hz file sounds as at 48000 Hz: side
// tones come out at the 48000 Hz model's gains, mono at the flat gain.
TEST_F(Response, ResampledRenderFollowsTheDesignedRate) {
  const int rate = 96000;
  for (double f : {100.0, 300.0, 1000.0, 1500.0, 3000.0, 10000.0}) {
    SCOPED_TRACE(f);
    for (bool side : {false, true}) {
      Sound tone;
      tone.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
      tone.rate = rate;
      const int frames = rate / 2;
      for (int j = 0; j < frames; ++j) {
        const float x = static_cast<float>(0.01 * std::sin(2 * kPi * f * j / rate));
        tone.floats.push_back(x);
        tone.floats.push_back(side ? -x : x);
      }
      Write(Path("tone.wav"), tone);
      const Result run = Enhance({Str("tone.wav"), Str("out.wav"), "-q", "--resample", "--preset", "2"});
      ASSERT_EQ(run.status, 0) << run.err;
      const Sound got = Read(Path("out.wav"));
      // Least-squares amplitude of the left output over the second half.
      double cc = 0, cs = 0, ss = 0, yc = 0, ys = 0;
      for (int j = frames / 2; j < frames - 2000; ++j) {
        const double c = std::cos(2 * kPi * f * j / rate), s = std::sin(2 * kPi * f * j / rate);
        const double y = got.floats[static_cast<std::size_t>(2 * j)];
        cc += c * c, cs += c * s, ss += s * s, yc += y * c, ys += y * s;
      }
      const double det = cc * ss - cs * cs;
      const double a = (yc * ss - ys * cs) / det, b = (ys * cc - yc * cs) / det;
      const double gainDb = 20 * std::log10(std::hypot(a, b) / 0.01);
      EXPECT_NEAR(gainDb, ModelDb(2, side, f, 48000), 0.02) << (side ? "side" : "mid");
    }
  }
}

// The plot: one labelled curve per preset and input kind, on log frequency
// and dB axes.
TEST_F(Response, PlotHasACurvePerPresetAndInput) {
  const Result run = Enhance({"response", "--svg", Str("r.svg")});
  ASSERT_EQ(run.status, 0) << run.err;
  std::ifstream f(Path("r.svg"));
  const std::string svg((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_NE(svg.find("<svg xmlns=\"http://www.w3.org/2000/svg\""), std::string::npos);
  EXPECT_NE(svg.rfind("</svg>"), std::string::npos);
  std::size_t curves = 0;
  for (std::size_t at = 0; (at = svg.find("<polyline", at)) != std::string::npos; ++at) ++curves;
  EXPECT_EQ(curves, 10u);
  for (const char* label : {"Frequency (Hz)", "Gain (dB)", ">1k<", ">100<", ">10k<", "preset 0, mid (L = R)",
                            "preset 4, side (L = \xe2\x88\x92R)"})
    EXPECT_NE(svg.find(label), std::string::npos) << label;
}

// --list-presets: the five presets by number and name, the strength each
// derives, the default.
TEST_F(Response, ListPresetsShowsTheDerivedStrength) {
  const Result run = Enhance({"--list-presets"});
  ASSERT_EQ(run.status, 0) << run.err;
  std::stringstream out(run.out);
  std::string line;
  std::getline(out, line);
  const int strength[5] = {89, 90, 72, 90, 90};
  const char* sideGain[5] = {"-3.0 dB", "-10.0 dB", "-13.6 dB", "-10.0 dB", "-16.0 dB"};
  const char* name[5] = {" Wide ", " Medium ", " Default ", " Medium, two paths ", " Soft, two paths "};
  for (int p = 0; p < 5; ++p) {
    ASSERT_TRUE(std::getline(out, line));
    std::stringstream cells(line);
    int index;
    cells >> index;
    EXPECT_EQ(index, p) << line;
    EXPECT_NE(line.find(sideGain[p]), std::string::npos) << line;
    EXPECT_NE(line.find(name[p]), std::string::npos) << line;
    std::string percent = " ";
    percent += std::to_string(strength[p]);
    percent += " %";
    EXPECT_NE(line.find(percent), std::string::npos) << line;
    EXPECT_EQ(line.find("(default)") != std::string::npos, p == 2) << line;
  }
}

}  // namespace
}  // namespace enhance_test
