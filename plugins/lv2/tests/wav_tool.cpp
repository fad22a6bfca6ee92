// Float WAV helper for the plugin tests, on libsndfile. Frames are counted
// from 0; "silent" means both samples exactly zero.
//   wav_tool gen OUT RATE FRAMES [HZ] a stereo test signal (tones and noise),
//       or a side tone of HZ (left = -right, amplitude 0.1)
//   wav_tool render IN OUT [--preset N] [--strength P] [--fade-ms MS] [--bypass]
//       the library's own render: planar float blocks of MAX_BLOCK_FRAMES,
//       only the settings given, in the plugin's order (fade, preset,
//       strength, bypass at once)
//   wav_tool same A B                 exit 0 when both are float WAVs (plain
//       or extensible header) with the same rate, channels and frames, and
//       every sample bit for bit equal
//   wav_tool scale IN OUT DB          every sample times the plugin's input
//       gain for DB: 10^(DB / 20) in double precision from DB as a float,
//       the product in double precision rounded once to single
//   wav_tool join OUT BEFORE AFTER IN...
//       the INs (any format libsndfile reads, all of one rate and channel
//       count) one after another as a float WAV, with BEFORE and AFTER
//       frames of silence around them
//   wav_tool cut IN OUT FROM          the frames of IN from FROM on
//   wav_tool frames FILE              prints how many frames FILE holds
//   wav_tool find FILE FROM nonzero|silent
//       prints the first frame at or after FROM that has a non-zero sample,
//       or that is silent; -1 when there is none
//   wav_tool diff A FROM_A B FROM_B   compares A from FROM_A with B from
//       FROM_B, frame by frame and bit for bit, over the frames both have;
//       prints how many frames agree before the first difference, and that
//       overlap
//   wav_tool level FILE FROM FRAMES   prints the RMS of the side signal
//       L - R over those frames, in dB
//   wav_tool step FILE FROM TO        prints the largest change from one
//       sample to the next within frames FROM to TO - 1, and the largest
//       magnitude there
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "msenhancer.h"

namespace {

struct Audio {
  int rate = 0, channels = 0, format = 0;
  std::vector<float> samples;  // interleaved
};

bool Read(const char* path, Audio& audio) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path, SFM_READ, &info);
  if (f == nullptr) {
    std::fprintf(stderr, "%s: %s\n", path, sf_strerror(nullptr));
    return false;
  }
  audio.rate = info.samplerate;
  audio.channels = info.channels;
  audio.format = info.format;
  audio.samples.resize(static_cast<size_t>(info.frames) * info.channels);
  const sf_count_t got = sf_readf_float(f, audio.samples.data(), info.frames);
  sf_close(f);
  return got == info.frames;
}

bool Write(const char* path, const Audio& audio) {
  SF_INFO info{};
  info.samplerate = audio.rate;
  info.channels = audio.channels;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* f = sf_open(path, SFM_WRITE, &info);
  if (f == nullptr) {
    std::fprintf(stderr, "%s: %s\n", path, sf_strerror(nullptr));
    return false;
  }
  const sf_count_t frames = static_cast<sf_count_t>(audio.samples.size()) / audio.channels;
  const bool ok = sf_writef_float(f, audio.samples.data(), frames) == frames;
  sf_close(f);
  return ok;
}

// Two tones a fifth apart, left and right out of phase in part, plus a
// little white noise from a fixed linear congruential generator.
int Generate(const char* path, int rate, long frames, double sideHz) {
  Audio audio{rate, 2, 0, {}};
  audio.samples.resize(static_cast<size_t>(frames) * 2);
  uint32_t seed = 12345;
  for (long j = 0; j < frames; ++j) {
    const double t = static_cast<double>(j) / rate;
    if (sideHz > 0) {
      const float side = static_cast<float>(0.1 * std::sin(2 * M_PI * sideHz * t));
      audio.samples[2 * j] = side;
      audio.samples[2 * j + 1] = -side;
      continue;
    }
    seed = seed * 1664525u + 1013904223u;
    const double noise = (static_cast<double>(seed >> 8) / 16777216.0 - 0.5) * 0.1;
    const double a = std::sin(2 * M_PI * 440 * t), b = std::sin(2 * M_PI * 660 * t + 1.0);
    audio.samples[2 * j] = static_cast<float>(0.4 * a + 0.3 * b + noise);
    audio.samples[2 * j + 1] = static_cast<float>(0.4 * a - 0.3 * b - noise);
  }
  return Write(path, audio) ? 0 : 1;
}

int Render(int argc, char** argv) {
  if (argc < 4) return 2;
  Audio audio;
  if (!Read(argv[2], audio) || audio.channels != 2) return 1;
  EffectInstance* fx = InitEffect(32, 2, 0, static_cast<uint32_t>(audio.rate));
  if (fx == nullptr) return 1;
  // Given in any order on the command line, applied in the plugin's order;
  // --bypass takes no value.
  const char* names[] = {"--fade-ms", "--preset", "--strength", "--bypass"};
  const uint32_t ids[] = {PARAM_FADE_TIME, PARAM_PRESET, PARAM_STRENGTH, PARAM_BYPASS};
  for (int k = 0; k < 4; ++k) {
    for (int i = 4; i < argc; ++i) {
      if (std::strcmp(argv[i], names[k]) != 0) continue;
      const bool flag = ids[k] == PARAM_BYPASS;
      if (!flag && i + 1 == argc) {
        Deallocate(fx);
        return 2;
      }
      const int32_t value = flag ? 1 : std::atoi(argv[++i]);
      SetParam(fx, ids[k], &value);
    }
  }
  const size_t frames = audio.samples.size() / 2;
  std::vector<float> left(frames), right(frames);
  for (size_t j = 0; j < frames; ++j) {
    left[j] = audio.samples[2 * j];
    right[j] = audio.samples[2 * j + 1];
  }
  for (size_t done = 0; done < frames; done += MAX_BLOCK_FRAMES) {
    const size_t n = std::min<size_t>(frames - done, MAX_BLOCK_FRAMES);
    float* channels[2] = {left.data() + done, right.data() + done};
    Process(channels, channels, fx, static_cast<uint16_t>(n));
  }
  Deallocate(fx);
  for (size_t j = 0; j < frames; ++j) {
    audio.samples[2 * j] = left[j];
    audio.samples[2 * j + 1] = right[j];
  }
  return Write(argv[3], audio) ? 0 : 1;
}

int Same(const char* pathA, const char* pathB) {
  Audio a, b;
  if (!Read(pathA, a) || !Read(pathB, b)) return 1;
  // ffmpeg writes float in the extensible WAV header.
  const auto floatWav = [](int f) {
    const int type = f & SF_FORMAT_TYPEMASK;
    return (type == SF_FORMAT_WAV || type == SF_FORMAT_WAVEX) &&
           (f & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT;
  };
  if (!floatWav(a.format) || !floatWav(b.format)) {
    std::fprintf(stderr, "not both float WAV: %#x %#x\n", a.format, b.format);
    return 1;
  }
  if (a.rate != b.rate || a.channels != b.channels || a.samples.size() != b.samples.size()) {
    std::fprintf(stderr, "shape differs: %d Hz x %d x %zu, %d Hz x %d x %zu\n", a.rate,
                 a.channels, a.samples.size(), b.rate, b.channels, b.samples.size());
    return 1;
  }
  size_t differing = 0, first = 0;
  for (size_t i = a.samples.size(); i-- > 0;) {
    if (std::memcmp(&a.samples[i], &b.samples[i], sizeof(float)) != 0) {
      ++differing;
      first = i;
    }
  }
  if (differing != 0) {
    std::fprintf(stderr, "%zu samples differ, first at frame %zu channel %zu: %.9g vs %.9g\n",
                 differing, first / a.channels, first % a.channels, a.samples[first],
                 b.samples[first]);
    return 1;
  }
  return 0;
}

// The plugin's input gain: see "scale" above.
int Scale(const char* in, const char* out, float db) {
  Audio audio;
  if (!Read(in, audio)) return 1;
  const double gain = std::pow(10.0, static_cast<double>(db) / 20.0);
  for (float& x : audio.samples) x = static_cast<float>(x * gain);
  return Write(out, audio) ? 0 : 1;
}

int Join(int argc, char** argv) {
  if (argc < 6) return 2;
  const long before = std::atol(argv[3]), after = std::atol(argv[4]);
  if (before < 0 || after < 0) return 2;
  Audio joined;
  for (int i = 5; i < argc; ++i) {
    Audio part;
    if (!Read(argv[i], part)) return 1;
    if (i > 5 && (part.rate != joined.rate || part.channels != joined.channels)) {
      std::fprintf(stderr, "%s: %d Hz x %d, not %d Hz x %d\n", argv[i], part.rate, part.channels,
                   joined.rate, joined.channels);
      return 1;
    }
    joined.rate = part.rate;
    joined.channels = part.channels;
    if (i == 5) joined.samples.assign(static_cast<size_t>(before) * part.channels, 0.0f);
    joined.samples.insert(joined.samples.end(), part.samples.begin(), part.samples.end());
  }
  joined.samples.insert(joined.samples.end(), static_cast<size_t>(after) * joined.channels, 0.0f);
  return Write(argv[2], joined) ? 0 : 1;
}

int Cut(const char* in, const char* out, long from) {
  Audio audio;
  if (!Read(in, audio) || from < 0) return 1;
  const size_t skip = std::min(audio.samples.size(), static_cast<size_t>(from) * audio.channels);
  audio.samples.erase(audio.samples.begin(), audio.samples.begin() + static_cast<long>(skip));
  return Write(out, audio) ? 0 : 1;
}

int Frames(const char* path) {
  Audio a;
  if (!Read(path, a)) return 1;
  std::printf("%zu\n", a.samples.size() / static_cast<size_t>(a.channels));
  return 0;
}

// Stereo frames only: the searches and comparisons below read two channels.
bool ReadStereo(const char* path, Audio& audio) {
  if (!Read(path, audio)) return false;
  if (audio.channels == 2) return true;
  std::fprintf(stderr, "%s: %d channels, not 2\n", path, audio.channels);
  return false;
}

int Find(const char* path, long from, const std::string& what) {
  Audio a;
  if (!ReadStereo(path, a) || from < 0 || (what != "nonzero" && what != "silent")) return 1;
  const bool silent = what == "silent";
  long found = -1;
  for (size_t j = static_cast<size_t>(from); j < a.samples.size() / 2 && found < 0; ++j) {
    const bool zero = a.samples[2 * j] == 0.0f && a.samples[2 * j + 1] == 0.0f;
    if (zero == silent) found = static_cast<long>(j);
  }
  std::printf("%ld\n", found);
  return 0;
}

int Diff(const char* pathA, long fromA, const char* pathB, long fromB) {
  Audio a, b;
  if (!ReadStereo(pathA, a) || !ReadStereo(pathB, b) || fromA < 0 || fromB < 0) return 1;
  const long framesA = static_cast<long>(a.samples.size() / 2) - fromA;
  const long framesB = static_cast<long>(b.samples.size() / 2) - fromB;
  const long overlap = std::max(0L, std::min(framesA, framesB));
  long agree = 0;
  while (agree < overlap &&
         std::memcmp(&a.samples[2 * (fromA + agree)], &b.samples[2 * (fromB + agree)],
                     2 * sizeof(float)) == 0) {
    ++agree;
  }
  std::printf("%ld %ld\n", agree, overlap);
  return 0;
}

int Level(const char* path, long from, long frames) {
  Audio a;
  if (!ReadStereo(path, a) || from < 0 || frames <= 0 ||
      static_cast<size_t>(from + frames) > a.samples.size() / 2) {
    return 1;
  }
  double sum = 0;
  for (long j = from; j < from + frames; ++j) {
    const double side = static_cast<double>(a.samples[2 * j]) - a.samples[2 * j + 1];
    sum += side * side;
  }
  std::printf("%.3f\n", 10.0 * std::log10(sum / static_cast<double>(frames)));
  return 0;
}

int Step(const char* path, long from, long to) {
  Audio a;
  if (!ReadStereo(path, a) || from < 0 || to <= from ||
      static_cast<size_t>(to) > a.samples.size() / 2) {
    return 1;
  }
  float step = 0, peak = 0;
  for (long j = from; j < to; ++j) {
    for (int c = 0; c < 2; ++c) {
      peak = std::max(peak, std::fabs(a.samples[2 * j + c]));
      if (j > from) step = std::max(step, std::fabs(a.samples[2 * j + c] - a.samples[2 * (j - 1) + c]));
    }
  }
  std::printf("%.9g %.9g\n", step, peak);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "gen" && (argc == 5 || argc == 6)) {
    return Generate(argv[2], std::atoi(argv[3]), std::atol(argv[4]), argc == 6 ? std::atof(argv[5]) : 0);
  }
  if (command == "render") return Render(argc, argv);
  if (command == "same" && argc == 4) return Same(argv[2], argv[3]);
  if (command == "scale" && argc == 5) return Scale(argv[2], argv[3], std::strtof(argv[4], nullptr));
  if (command == "join") return Join(argc, argv);
  if (command == "cut" && argc == 5) return Cut(argv[2], argv[3], std::atol(argv[4]));
  if (command == "frames" && argc == 3) return Frames(argv[2]);
  if (command == "find" && argc == 5) return Find(argv[2], std::atol(argv[3]), argv[4]);
  if (command == "diff" && argc == 6) {
    return Diff(argv[2], std::atol(argv[3]), argv[4], std::atol(argv[5]));
  }
  if (command == "level" && argc == 5) return Level(argv[2], std::atol(argv[3]), std::atol(argv[4]));
  if (command == "step" && argc == 5) return Step(argv[2], std::atol(argv[3]), std::atol(argv[4]));
  std::fprintf(stderr,
               "usage: wav_tool gen OUT RATE FRAMES [HZ] | render IN OUT [opts] | same A B |\n"
               "  scale IN OUT DB | join OUT BEFORE AFTER IN... | cut IN OUT FROM | frames FILE |\n"
               "  find FILE FROM nonzero|silent | diff A FROM_A B FROM_B | level FILE FROM FRAMES |\n"
               "  step FILE FROM TO\n");
  return 2;
}
