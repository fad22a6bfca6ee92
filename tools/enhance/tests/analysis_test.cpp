// `enhance analyze` and `enhance compare` against the EBU's loudness test
// signals, generated here from their published levels, and against files
// whose stereo image is known by construction.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

#include "support.h"

namespace enhance_test {
namespace {

const double kPi = 3.14159265358979323846;
const double kInf = INFINITY;

// The CSV of a report: cells by measure and band ("" for the whole band).
struct Report {
  std::vector<std::string> header;
  std::map<std::pair<std::string, std::string>, std::vector<std::string>> rows;
  // The cell under `column` as a number; NaN for an empty cell.
  double At(const std::string& measure, const std::string& band, const std::string& column) const {
    const auto row = rows.find({measure, band});
    EXPECT_NE(row, rows.end()) << measure << " " << band;
    if (row == rows.end()) return NAN;
    for (std::size_t i = 0; i < header.size(); ++i)
      if (header[i] == column) return row->second[i].empty() ? NAN : std::stod(row->second[i]);
    ADD_FAILURE() << "no column " << column;
    return NAN;
  }
  double At(const std::string& measure, const std::string& column = "value") const {
    return At(measure, "", column);
  }
  // The bands' names, from the lowest.
  std::vector<std::string> Bands() const {
    std::vector<std::string> b;
    for (const auto& [key, cells] : rows)
      if (key.first == "side_to_mid" && !key.second.empty()) b.push_back(key.second);
    std::sort(b.begin(), b.end(), [](const auto& x, const auto& y) { return std::stod(x) < std::stod(y); });
    return b;
  }
  bool Has(const std::string& measure, const std::string& band) const {
    return rows.count({measure, band}) > 0;
  }
};

std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> cells(1);
  for (char c : line) {
    if (c == ',')
      cells.emplace_back();
    else
      cells.back() += c;
  }
  return cells;
}

Report ReadReport(const std::filesystem::path& path) {
  std::ifstream f(path);
  Report r;
  std::string line;
  std::getline(f, line);
  r.header = Split(line);
  while (std::getline(f, line)) {
    const std::vector<std::string> cells = Split(line);
    EXPECT_EQ(cells.size(), r.header.size()) << line;
    EXPECT_TRUE(r.rows.emplace(std::make_pair(cells[0], cells[1]), cells).second) << "twice: " << line;
  }
  return r;
}

// Both channels of a stereo float file: f(frame) -> {left, right}.
template <typename F>
Sound FloatStereo(int rate, std::int64_t frames, F f) {
  Sound s;
  s.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  s.rate = rate;
  for (std::int64_t j = 0; j < frames; ++j) {
    const auto [l, r] = f(j);
    s.floats.push_back(static_cast<float>(l));
    s.floats.push_back(static_cast<float>(r));
  }
  return s;
}

// Raised-cosine fades over `fade` frames at both ends of `frames`: no step
// at either end, whose spread spectrum and overshoot would be a signal of
// their own.
double Envelope(std::int64_t j, std::int64_t frames, std::int64_t fade) {
  const std::int64_t edge = std::min(j, frames - 1 - j);
  return edge >= fade ? 1.0 : 0.5 - 0.5 * std::cos(kPi * static_cast<double>(edge) / fade);
}

// Stretches of a 1 kHz sine in both channels, each at a peak level in dBFS.
struct Stretch {
  double dbfs, seconds;
};

Sound Sines(const std::vector<Stretch>& stretches, int rate) {
  std::vector<double> amplitude;
  for (const Stretch& s : stretches)
    amplitude.insert(amplitude.end(), static_cast<std::size_t>(std::lround(s.seconds * rate)),
                     std::pow(10.0, s.dbfs / 20.0));
  return FloatStereo(rate, static_cast<std::int64_t>(amplitude.size()), [&](std::int64_t j) {
    const double x = amplitude[static_cast<std::size_t>(j)] * std::sin(2 * kPi * 1000.0 * j / rate);
    return std::pair{x, x};
  });
}

class Analysis : public TempDir {
 protected:
  // Runs analyze (one file) or compare (two) with --csv and reads the CSV.
  Report Run(const std::vector<std::string>& files) {
    std::vector<std::string> args = {files.size() == 1 ? "analyze" : "compare"};
    for (const auto& f : files) args.push_back(Str(f));
    args.insert(args.end(), {"--csv", Str("report.csv")});
    last = Enhance(args);
    EXPECT_EQ(last.status, 0) << last.err;
    return ReadReport(Path("report.csv"));
  }
  Result last;
};

// EBU Tech 3341 cases 1 to 5: integrated loudness, gating included.
TEST_F(Analysis, IntegratedLoudnessOfTheEbuTestSignals) {
  struct Case {
    const char* name;
    std::vector<Stretch> stretches;
    double lufs;
  };
  const Case cases[] = {
      {"3341 case 1", {{-23, 20}}, -23.0},
      {"3341 case 2", {{-33, 20}}, -33.0},
      {"3341 case 3", {{-36, 10}, {-23, 60}, {-36, 10}}, -23.0},
      {"3341 case 4", {{-72, 10}, {-36, 10}, {-23, 60}, {-36, 10}, {-72, 10}}, -23.0},
      {"3341 case 5", {{-26, 20}, {-20, 20.1}, {-26, 20}}, -23.0},
  };
  for (int rate : {48000, 44100}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(rate));
      if (rate != 48000 && c.stretches.size() > 1) continue;  // one case suffices at 44100
      Write(Path("ebu.wav"), Sines(c.stretches, rate));
      const Report r = Run({"ebu.wav"});
      EXPECT_NEAR(r.At("integrated_loudness"), c.lufs, 0.1);
    }
  }
}

// EBU Tech 3342 cases 1 to 4: loudness range. The EBU allows 1 LU; the
// measurement is far closer.
TEST_F(Analysis, LoudnessRangeOfTheEbuTestSignals) {
  struct Case {
    std::vector<Stretch> stretches;
    double lu;
  };
  const Case cases[] = {
      {{{-20, 20}, {-30, 20}}, 10},
      {{{-20, 20}, {-15, 20}}, 5},
      {{{-40, 20}, {-20, 20}}, 20},
      {{{-50, 20}, {-35, 20}, {-20, 20}, {-35, 20}, {-50, 20}}, 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lu);
    Write(Path("ebu.wav"), Sines(c.stretches, 48000));
    EXPECT_NEAR(Run({"ebu.wav"}).At("loudness_range"), c.lu, 0.1);
  }
}

// EBU Tech 3341 cases 15 to 19: sines whose samples miss their peaks, two
// seconds faded in and out over 10 ms. The EBU allows +0.2 and -0.4 dB
// around the true peak.
TEST_F(Analysis, TruePeakOfTheEbuTestSignals) {
  struct Case {
    double cyclesPerSample, phaseDegrees, amplitude, dbtp;
  };
  const Case cases[] = {
      {1.0 / 4, 0, 0.5, -6.0},    {1.0 / 4, 45, 0.5, -6.0}, {1.0 / 6, 60, 0.5, -6.0},
      {1.0 / 8, 67.5, 0.5, -6.0}, {1.0 / 4, 45, 1.41, 3.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.phaseDegrees);
    double samplePeak = 0;
    Write(Path("tp.wav"), FloatStereo(48000, 96000, [&](std::int64_t j) {
            const double x = Envelope(j, 96000, 480) * c.amplitude *
                             std::sin(2 * kPi * c.cyclesPerSample * j + c.phaseDegrees * kPi / 180);
            samplePeak = std::max(samplePeak, std::fabs(static_cast<double>(static_cast<float>(x))));
            return std::pair{x, x};
          }));
    const Report r = Run({"tp.wav"});
    EXPECT_GE(r.At("true_peak"), c.dbtp - 0.4);
    EXPECT_LE(r.At("true_peak"), c.dbtp + 0.2);
    EXPECT_NEAR(r.At("sample_peak"), 20 * std::log10(samplePeak), 1e-4);
  }
}

// Music-like content: tones and noise, different in the two channels.
double Content(std::int64_t j, int rate, std::uint32_t& seed) {
  seed = seed * 1664525u + 1013904223u;
  const double noise = static_cast<double>(seed >> 8) / 8388608.0 - 1.0;
  const double t = static_cast<double>(j) / rate;
  return 0.3 * std::sin(2 * kPi * 220 * t) + 0.1 * std::sin(2 * kPi * 3100 * t) + 0.1 * noise;
}

// Files whose image is known exactly: identical channels have no side,
// opposite channels no mid, and a lone left channel as much side as mid.
TEST_F(Analysis, StereoImageOfFilesKnownByConstruction) {
  struct Case {
    const char* name;
    double rightOfLeft;                                                   // R = rightOfLeft * L
    double sideLevel, midLevel, sideToMid, correlation, monoMinusStereo;  // NaN: some finite figure
  };
  // Left alone, the fold-down L / 2 on both speakers has half the power.
  const double half = -10 * std::log10(2.0);
  const Case cases[] = {
      {"identical", 1, -kInf, NAN, -kInf, 1, 0},
      {"opposite", -1, NAN, -kInf, kInf, -1, -kInf},
      {"left only", 0, NAN, NAN, 0, NAN, half},
  };
  auto expect = [](double got, double want, const std::string& what) {
    if (std::isnan(want))
      EXPECT_TRUE(std::isfinite(got)) << what << ": " << got;
    else if (std::isinf(want))
      EXPECT_EQ(got, want) << what;
    else
      EXPECT_NEAR(got, want, 1e-4) << what;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 16-bit, as most recordings are: every sample within +-32767, so the
    // right channel is exact.
    Sound s;
    std::uint32_t seed = 7;
    for (std::int64_t j = 0; j < 3 * 48000 + 77; ++j) {
      const auto l = static_cast<std::int32_t>(std::lround(32767 * Content(j, 48000, seed)));
      s.ints.push_back(l);
      s.ints.push_back(static_cast<std::int32_t>(c.rightOfLeft * l));
    }
    Write(Path("fixture.wav"), s);
    const Report r = Run({"fixture.wav"});
    expect(r.At("side_level"), c.sideLevel, "side level");
    expect(r.At("mid_level"), c.midLevel, "mid level");
    expect(r.At("side_to_mid"), c.sideToMid, "side to mid");
    expect(r.At("mono_minus_stereo"), c.monoMinusStereo, "mono against stereo");
    if (c.rightOfLeft == 0)
      EXPECT_TRUE(std::isnan(r.At("correlation"))) << "a silent channel: no correlation";
    else
      expect(r.At("correlation"), c.correlation, "correlation");
    const std::vector<std::string> bands = r.Bands();
    ASSERT_EQ(bands.size(), 31u);  // 20 Hz to 20 kHz
    for (const std::string& b : bands) {
      SCOPED_TRACE(b + " Hz");
      expect(r.At("side_level", b, "value"), c.sideLevel, "side level");
      expect(r.At("mid_level", b, "value"), c.midLevel, "mid level");
      expect(r.At("side_to_mid", b, "value"), c.sideToMid, "side to mid");
    }
  }
}

// A tone in the mid signal and another in the side signal land in their
// own bands with all their energy, and next to nothing leaks elsewhere.
TEST_F(Analysis, TonesLandInTheirBandsAtTheirLevels) {
  for (int rate : {44100, 48000, 32000}) {
    SCOPED_TRACE(rate);
    // Mean squares of what is written, and the sum of L times R.
    double mm = 0, ss = 0, lr = 0, ll = 0, rr = 0;
    const std::int64_t frames = 3 * rate + 1234;
    Write(Path("tones.wav"), FloatStereo(rate, frames, [&](std::int64_t j) {
            const double fade = Envelope(j, frames, rate / 2);
            const double mid = fade * 0.25 * std::sin(2 * kPi * 100.0 * j / rate);
            const double side = fade * 0.125 * std::sin(2 * kPi * 1000.0 * j / rate);
            const double l = static_cast<float>(mid + side), r = static_cast<float>(mid - side);
            mm += 0.25 * (l + r) * (l + r), ss += 0.25 * (l - r) * (l - r);
            lr += l * r, ll += l * l, rr += r * r;
            return std::pair{l, r};
          }));
    const double midDb = 10 * std::log10(mm / frames), sideDb = 10 * std::log10(ss / frames);
    const Report r = Run({"tones.wav"});
    EXPECT_NEAR(r.At("mid_level"), midDb, 1e-4);
    EXPECT_NEAR(r.At("side_level"), sideDb, 1e-4);
    EXPECT_NEAR(r.At("side_to_mid"), sideDb - midDb, 2e-4);
    EXPECT_NEAR(r.At("correlation"), lr / std::sqrt(ll * rr), 1e-4);
    EXPECT_NEAR(r.At("mid_level", "100", "value"), midDb, 0.05);
    EXPECT_NEAR(r.At("side_level", "1000", "value"), sideDb, 0.05);
    const std::vector<std::string> bands = r.Bands();
    EXPECT_EQ(bands.back(), rate == 32000 ? "16000" : "20000");
    for (const std::string& b : bands) {
      if (b != "100") {
        EXPECT_LT(r.At("mid_level", b, "value"), midDb - 60) << b << " Hz";
      }
      if (b != "1000") {
        EXPECT_LT(r.At("side_level", b, "value"), sideDb - 60) << b << " Hz";
      }
    }
  }
}

// A file against itself differs by nothing, infinite figures included.
TEST_F(Analysis, AFileAgainstItselfDiffersByNothing) {
  Write(Path("music.wav"), TestSignal(SF_FORMAT_WAV | SF_FORMAT_PCM_24));
  Sound mono;
  for (std::int64_t j = 0; j < 48000; ++j)
    mono.ints.insert(mono.ints.end(), 2, static_cast<int>(j % 200) - 100);
  Write(Path("centred.wav"), mono);
  for (const char* name : {"music.wav", "centred.wav"}) {
    SCOPED_TRACE(name);
    const Report r = Run({name, name});
    ASSERT_EQ(r.header, (std::vector<std::string>{"measure", "band_hz", "unit", "in", "out", "difference"}));
    ASSERT_GT(r.rows.size(), 90u);
    for (const auto& [key, cells] : r.rows) {
      EXPECT_EQ(cells[3], cells[4]) << key.first << " " << key.second;
      EXPECT_EQ(cells[5], "0.0000") << key.first << " " << key.second;
    }
  }
}

// Compare shows what analyze shows of each file, and their differences.
// Through the effect the mid signal rises by the default preset's flat
// 7.52 dB in every band.
TEST_F(Analysis, CompareOfARenderAgreesWithTheFilesAnalysedAlone) {
  Write(Path("in.wav"), TestSignal(SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 3 * 48000));
  ASSERT_EQ(Enhance({Str("in.wav"), Str("out.wav"), "-q", "--gain", "0"}).status, 0);
  const Report in = Run({"in.wav"}), out = Run({"out.wav"});
  const Report both = Run({"in.wav", "out.wav"});
  for (const auto& [key, cells] : both.rows) {
    const auto& [measure, band] = key;
    SCOPED_TRACE(measure + " " + band);
    const double before = in.At(measure, band, "value"), after = out.At(measure, band, "value");
    EXPECT_NEAR(both.At(measure, band, "in"), before, 1e-9);
    EXPECT_NEAR(both.At(measure, band, "out"), after, 1e-9);
    EXPECT_NEAR(both.At(measure, band, "difference"), after - before, 2e-4);
    if (measure == "mid_level") {
      EXPECT_NEAR(after - before, 7.52, 0.005);
    }
  }
  EXPECT_GT(both.At("side_to_mid", "difference"), 3.0) << "the effect widens";
}

// Rates may differ (a render may resample); the lengths must agree to a
// frame at the lower rate.
TEST_F(Analysis, CompareTakesOtherRatesButNotOtherLengths) {
  auto tone = [](int rate, std::int64_t frames) {
    return FloatStereo(rate, frames, [rate](std::int64_t j) {
      const double x = 0.2 * std::sin(2 * kPi * 440.0 * j / rate);
      return std::pair{x, 0.5 * x};
    });
  };
  Write(Path("in.wav"), tone(48000, 48000));
  struct Case {
    int rate;
    std::int64_t frames;
    bool accepted;
  };
  const Case cases[] = {{48000, 48000, true},  {48000, 48001, true}, {48000, 47999, true},
                        {48000, 48002, false}, {32000, 32001, true}, {32000, 32002, false},
                        {32000, 31999, true},  {96000, 95998, true}, {96000, 96003, false},
                        {48000, 24000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.frames) + " frames");
    Write(Path("out.wav"), tone(c.rate, c.frames));
    const Result run = Enhance({"compare", Str("in.wav"), Str("out.wav"), "--csv", Str("c.csv")});
    if (!c.accepted) {
      EXPECT_EQ(run.status, 1);
      EXPECT_NE(run.err.find(Str("out.wav") + ": lasts"), std::string::npos) << run.err;
      EXPECT_FALSE(std::filesystem::exists(Path("c.csv")));
      continue;
    }
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.find("rates differ") != std::string::npos, c.rate != 48000) << run.err;
    const Report r = ReadReport(Path("c.csv"));
    EXPECT_NEAR(r.At("integrated_loudness", "difference"), 0, 0.05);
    EXPECT_NEAR(r.At("correlation", "difference"), 0, 1e-6);
    // Bands one file lacks are empty.
    EXPECT_EQ(std::isnan(r.At("side_to_mid", "20000", "out")), c.rate == 32000);
    EXPECT_FALSE(std::isnan(r.At("side_to_mid", "20000", "in")));
    ASSERT_EQ(r.Has("side_to_mid", "40000"), c.rate == 96000);
    if (c.rate == 96000) {
      EXPECT_TRUE(std::isnan(r.At("side_to_mid", "40000", "in")));
      EXPECT_FALSE(std::isnan(r.At("side_to_mid", "40000", "out")));
    }
    std::filesystem::remove(Path("c.csv"));
  }
}

// A file of more channels is measured by its front pair (by its channel
// map where the container records one, else its first two), a mono file as
// centred sound, its one channel as left and right: each measures as the
// stereo file of those two channels does, and a note says so.
TEST_F(Analysis, OtherChannelCountsMeasureAsTheirStereoPair) {
  struct Case {
    const char* name;
    int format, channels;
    std::vector<int> map, pair;
    const char* note;
  } cases[] = {
      {"three.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 3, {}, {0, 1}, ": 3 channels; the figures are of the first two"},
      {"six.caf", SF_FORMAT_CAF | SF_FORMAT_FLOAT, 6,
       {SF_CHANNEL_MAP_CENTER, SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_REAR_LEFT,
        SF_CHANNEL_MAP_REAR_RIGHT, SF_CHANNEL_MAP_LFE},
       {1, 2}, ": 6 channels; the figures are of 2 and 3 (front left and right)"},
      {"mono.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, {}, {0, 0}, ": mono; measured as centred sound"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Sound many = TestSignal(k.format, k.channels);
    many.channelMap = k.map;
    const Sound two = Channels(many, k.pair);
    const std::string ext = std::string(k.name).substr(std::string(k.name).find('.'));
    Write(Path(k.name), many);
    Write(Path("two" + ext), two);
    const Report r = Run({"two" + ext, k.name});
    EXPECT_NE(last.err.find(Str(k.name) + k.note), std::string::npos) << last.err;
    for (const auto& [key, cells] : r.rows) EXPECT_EQ(cells[5], "0.0000") << key.first << " " << key.second;
  }
}

// A float file may hold samples that are not numbers (a render at an
// extreme strength writes them): the figures they enter are not to be
// trusted, and the analysis says so.
TEST_F(Analysis, SamplesThatAreNotNumbersAreReported) {
  Write(Path("nan.wav"), FloatStereo(48000, 48000, [](std::int64_t j) {
          const double x = 0.1 * std::sin(0.05 * j);
          return std::pair{j == 100 ? NAN : x, j == 200 || j == 300 ? kInf : x};
        }));
  Run({"nan.wav"});
  EXPECT_NE(last.err.find(Str("nan.wav") + ": 3 samples are not finite"), std::string::npos) << last.err;
}

// The table names each figure with its unit; the plot draws mid and side,
// before and after, each named at the end of its line, with the
// correlation and the mono fold-down of each file beside it; file names,
// whole however long, and characters of XML's own stay text.
TEST_F(Analysis, TableAndPlot) {
  Write(Path("a&<b>.wav"), TestSignal(SF_FORMAT_WAV | SF_FORMAT_PCM_16));
  ASSERT_EQ(Enhance({Str("a&<b>.wav"), Str("out.wav"), "-q"}).status, 0);
  const Result run = Enhance({"compare", Str("a&<b>.wav"), Str("out.wav"), "--svg", Str("c.svg")});
  ASSERT_EQ(run.status, 0) << run.err;
  // Each row: its label, its unit, then in, out and the difference.
  const std::pair<const char*, const char*> rows[] = {{"integrated loudness", "LUFS"},
                                                      {"loudness range", "LU"},
                                                      {"sample peak", "dBFS"},
                                                      {"true peak", "dBTP"},
                                                      {"mono fold-down loudness", "LUFS"},
                                                      {"  against stereo", "LU"},
                                                      {"side-to-mid energy", "dB"},
                                                      {"correlation", ""},
                                                      {"  31.5 Hz", "dB"},
                                                      {"  1 kHz", "dB"},
                                                      {"  16 kHz", "dB"}};
  std::vector<std::string> besides;  // the figures the plot gives beside it
  for (const auto& [label, unit] : rows) {
    SCOPED_TRACE(label);
    std::stringstream table(run.out);
    std::string line;
    while (std::getline(table, line) && line.rfind(std::string(label) + "  ", 0) != 0) {
    }
    std::stringstream cells(line.substr(std::string(label).size()));
    std::string word;
    if (*unit) {
      cells >> word;
      EXPECT_EQ(word, unit) << run.out;
    }
    double in, out, difference;
    cells >> in >> out >> difference;
    EXPECT_FALSE(cells.fail()) << line;
    EXPECT_NEAR(difference, out - in, 0.1001) << line;
    char figures[80];
    if (std::string(label) == "correlation") std::snprintf(figures, sizeof figures, "%.2f \xe2\x86\x92 %.2f", in, out);
    if (std::string(label) == "  against stereo") std::snprintf(figures, sizeof figures, "%+.1f \xe2\x86\x92 %+.1f", in, out);
    if (std::string(label) == "correlation" || std::string(label) == "  against stereo") besides.push_back(figures);
  }
  EXPECT_NE(run.out.find("out - in"), std::string::npos);
  std::ifstream f(Path("c.svg"));
  const std::string svg((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::size_t lines = 0;
  for (std::size_t at = 0; (at = svg.find("<polyline", at)) != std::string::npos; ++at) ++lines;
  EXPECT_EQ(lines, 4u);
  for (const char* label : {">mid, before<", ">mid, after<", ">side, before<", ">side, after<",
                            "Frequency (Hz)", "a&amp;&lt;b&gt;.wav", ">1k<", ">20k<"})
    EXPECT_NE(svg.find(label), std::string::npos) << label;
  EXPECT_EQ(svg.find("a&<"), std::string::npos);
  std::string escaped = Str("a&<b>.wav");
  for (auto at = escaped.find_first_of("&<>"); at != std::string::npos; at = escaped.find_first_of("&<>", at + 1))
    escaped.replace(at, 1, escaped[at] == '&' ? "&amp;" : escaped[at] == '<' ? "&lt;" : "&gt;");
  EXPECT_NE(svg.find(">before (dashed): " + escaped + "<"), std::string::npos) << svg.substr(0, 600);
  EXPECT_NE(svg.find(">after (solid): " + Str("out.wav") + "<"), std::string::npos) << svg.substr(0, 600);
  ASSERT_EQ(besides.size(), 2u);
  for (const std::string& figures : besides) EXPECT_NE(svg.find(">  " + figures + "<"), std::string::npos) << figures;

  ASSERT_EQ(Enhance({"analyze", Str("out.wav"), "--svg", Str("a.svg")}).status, 0);
  std::ifstream g(Path("a.svg"));
  const std::string one((std::istreambuf_iterator<char>(g)), std::istreambuf_iterator<char>());
  EXPECT_NE(one.find(">mid<"), std::string::npos);
  EXPECT_NE(one.find(">side<"), std::string::npos);
}

// Interrupted, the analysis writes nothing and leaves nothing behind.
TEST_F(Analysis, InterruptedAnalysisLeavesNothing) {
  Sound s;
  s.ints.assign(2 * 48000 * 120, 0);
  for (std::size_t i = 0; i < s.ints.size(); ++i)
    s.ints[i] = static_cast<std::int32_t>(i * 7919 % 20001) - 10000;
  Write(Path("long.wav"), s);
  const std::vector<std::string> before = Listing();
  EXPECT_EQ(SignalWhen({"analyze", Str("long.wav"), "--csv", Str("r.csv")}, After(0.3)), 130);
  EXPECT_EQ(Listing(), before);
}

}  // namespace
}  // namespace enhance_test
