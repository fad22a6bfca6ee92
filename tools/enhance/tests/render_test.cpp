// Renders through the built executable, compared with the library driven
// directly through its public header.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>

#include "msenhancer.h"
#include "support.h"

namespace enhance_test {
namespace {

// What a render asks for, as options and as the calls a host makes.
struct Settings {
  int preset = -1, strength = -1, fadeMs = -1;  // -1: not given
  bool bypass = false, planar = false;
  int block = 480;
  std::vector<double> bypassAt;
  std::vector<std::string> Args() const {
    std::vector<std::string> a = {"--quiet", "--gain", "0"};  // the library's output as it is
    if (preset >= 0) a.insert(a.end(), {"--preset", std::to_string(preset)});
    if (strength >= 0) a.insert(a.end(), {"--strength", std::to_string(strength)});
    if (fadeMs >= 0) a.insert(a.end(), {"--fade-ms", std::to_string(fadeMs)});
    if (bypass) a.push_back("--bypass");
    if (planar) a.insert(a.end(), {"--layout", "planar"});
    if (block != 480) a.insert(a.end(), {"--block", std::to_string(block)});
    for (double t : bypassAt) a.insert(a.end(), {"--bypass-at", std::to_string(t)});
    return a;
  }
};

// Library samples: 16-bit and 24-bit as integers, float as floats.
struct Samples {
  std::vector<std::int32_t> ints;
  std::vector<float> floats;
};

// Channels 0 and 1 of `in` (given at the library's own depth `bits`, 16,
// 24, or 32 for float) through one instance in blocks as a host feeds them:
// `block` frames, each switch time ending a block.
Samples Reference(const Samples& in, int bits, std::int64_t frames, int inChannels, int rate,
                  const Settings& s) {
  EffectInstance* fx = InitEffect(static_cast<std::uint8_t>(bits), 2, s.planar ? 0 : 1,
                                  static_cast<std::uint32_t>(rate));
  EXPECT_NE(fx, nullptr);
  auto set = [&](std::uint32_t id, std::int32_t v) { EXPECT_EQ(SetParam(fx, id, &v), RESULT_OK); };
  if (s.preset >= 0) set(PARAM_PRESET, s.preset);
  if (s.strength >= 0) set(PARAM_STRENGTH, s.strength);
  if (s.fadeMs >= 0) set(PARAM_FADE_TIME, s.fadeMs);
  if (s.bypass) set(PARAM_BYPASS, 1);
  std::vector<std::int64_t> switches;
  for (double t : s.bypassAt) switches.push_back(std::llround(t * rate));
  std::sort(switches.begin(), switches.end());

  const std::size_t bytes = static_cast<std::size_t>(bits / 8);
  Samples out;
  bool target = s.bypass;
  std::size_t next = 0;
  for (std::int64_t pos = 0; pos < frames;) {
    for (; next < switches.size() && switches[next] <= pos; ++next) {
      target = !target;
      set(PARAM_BYPASS, (target ? 1 : 0) | BYPASS_WITH_FADE);
    }
    std::int64_t n = std::min<std::int64_t>(s.block, frames - pos);
    if (next < switches.size()) n = std::min(n, switches[next] - pos);
    // Sample (j, c) of the block at byte offset `at(j, c)` of one buffer
    // (interleaved) or of channel c's buffer (planar).
    std::vector<unsigned char> inBuf[2], outBuf[2];
    for (int c = 0; c < 2; ++c) {
      inBuf[c].assign(static_cast<std::size_t>(n) * bytes * 2, 0);
      outBuf[c].assign(inBuf[c].size(), 0);
    }
    auto at = [&](std::int64_t j, int c) {
      return s.planar ? static_cast<std::size_t>(j) * bytes : static_cast<std::size_t>(2 * j + c) * bytes;
    };
    auto buf = [&](std::vector<unsigned char>* b, int c) { return b[s.planar ? c : 0].data(); };
    for (std::int64_t j = 0; j < n; ++j)
      for (int c = 0; c < 2; ++c) {
        const std::size_t i = static_cast<std::size_t>((pos + j) * inChannels + c);
        unsigned char* p = buf(inBuf, c) + at(j, c);
        if (bits == 32) {
          std::memcpy(p, &in.floats[i], 4);
        } else {
          const std::uint32_t u = static_cast<std::uint32_t>(in.ints[i]);
          for (std::size_t k = 0; k < bytes; ++k) p[k] = static_cast<unsigned char>(u >> (8 * k));
        }
      }
    void* inPlanes[2] = {inBuf[0].data(), inBuf[1].data()};
    void* outPlanes[2] = {outBuf[0].data(), outBuf[1].data()};
    EXPECT_EQ(Process(s.planar ? static_cast<void*>(inPlanes) : inBuf[0].data(),
                      s.planar ? static_cast<void*>(outPlanes) : outBuf[0].data(), fx,
                      static_cast<std::uint16_t>(n)),
              RESULT_OK);
    for (std::int64_t j = 0; j < n; ++j)
      for (int c = 0; c < 2; ++c) {
        const unsigned char* p = buf(outBuf, c) + at(j, c);
        if (bits == 32) {
          float x;
          std::memcpy(&x, p, 4);
          out.floats.push_back(x);
        } else {
          std::uint32_t u = 0;
          for (std::size_t k = 0; k < bytes; ++k) u |= std::uint32_t{p[k]} << (8 * k);
          const int unused = 32 - bits;  // sign-extend from the sample's top bit
          out.ints.push_back(static_cast<std::int32_t>(u << unused) >> unused);
        }
      }
    pos += n;
  }
  Deallocate(fx);
  return out;
}

// The reference for a file the library takes as it is.
Samples ReferenceFor(const Sound& in, const Settings& s) {
  return Reference({in.ints, in.floats}, in.IsFloat() ? 32 : in.Bits(), in.Frames(), in.channels,
                   in.rate, s);
}

// Channels 0 and 1 of a sound, as the reference lays them out.
Samples FirstTwo(const Sound& s) {
  Samples two;
  for (std::int64_t j = 0; j < s.Frames(); ++j)
    for (int c = 0; c < 2; ++c) {
      const std::size_t i = static_cast<std::size_t>(j * s.channels + c);
      if (s.IsFloat()) two.floats.push_back(s.floats[i]);
      else two.ints.push_back(s.ints[i]);
    }
  return two;
}

// Bit-for-bit equality, floats compared as their patterns.
void ExpectSame(const Samples& got, const Samples& want) {
  ASSERT_EQ(got.ints.size(), want.ints.size());
  ASSERT_EQ(got.floats.size(), want.floats.size());
  std::size_t differ = 0, first = 0;
  for (std::size_t i = 0; i < got.ints.size(); ++i)
    if (got.ints[i] != want.ints[i] && differ++ == 0) first = i;
  for (std::size_t i = 0; i < got.floats.size(); ++i)
    if (std::memcmp(&got.floats[i], &want.floats[i], 4) != 0 && differ++ == 0) first = i;
  EXPECT_EQ(differ, 0u) << "first at sample " << first;
}

struct FileFormat {
  const char* name;
  int format;
  const char* ext;
};

const FileFormat kNative[] = {
    {"wav16", SF_FORMAT_WAV | SF_FORMAT_PCM_16, "wav"},
    {"wav24", SF_FORMAT_WAV | SF_FORMAT_PCM_24, "wav"},
    {"wavfloat", SF_FORMAT_WAV | SF_FORMAT_FLOAT, "wav"},
    {"flac16", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, "flac"},
    {"flac24", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, "flac"},
    {"aiff24", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, "aiff"},
};

class NativeRender : public TempDir, public ::testing::WithParamInterface<FileFormat> {};

// The render equals the library's output for the same calls, and OUT keeps
// IN's container, sample format, rate, channels and length.
TEST_P(NativeRender, MatchesTheLibraryDrivenDirectly) {
  const FileFormat& f = GetParam();
  const Sound in = TestSignal(f.format);
  Write(Path(std::string("in.") + f.ext), in);
  Settings tweaked;
  tweaked.preset = 3;
  tweaked.strength = 80;
  tweaked.planar = true;
  tweaked.block = 1000;
  Settings switching;
  switching.fadeMs = 100;
  switching.bypassAt = {0.3, 0.9, 0.95};
  Settings startBypassed;
  startBypassed.bypass = true;
  startBypassed.bypassAt = {0.5};
  startBypassed.block = 37;
  for (const Settings& s : {Settings{}, tweaked, switching, startBypassed}) {
    const std::string out = Str(std::string("out.") + f.ext);
    std::vector<std::string> args = {Str(std::string("in.") + f.ext), out};
    for (auto& a : s.Args()) args.push_back(a);
    const Result run = Enhance(args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(WithoutWarnings(run.err), "");  // --quiet, and nothing converted
    const Sound got = Read(out);
    EXPECT_EQ(got.format, in.format);
    EXPECT_EQ(got.rate, in.rate);
    EXPECT_EQ(got.channels, 2);
    EXPECT_EQ(got.Frames(), in.Frames());
    ExpectSame(FirstTwo(got), ReferenceFor(in, s));
  }
}

// Bypassed, the effect hands every sample back: the file's samples come out
// unchanged in either layout.
TEST_P(NativeRender, BypassedIsBitIdenticalToTheInput) {
  const FileFormat& f = GetParam();
  const Sound in = TestSignal(f.format);
  const std::string inPath = Str(std::string("in.") + f.ext);
  Write(inPath, in);
  for (const char* layout : {"interleaved", "planar"}) {
    const std::string out = Str(std::string("out.") + f.ext);
    const Result run = Enhance({inPath, out, "--bypass", "--quiet", "--layout", layout});
    ASSERT_EQ(run.status, 0) << run.err;
    const Sound got = Read(out);
    EXPECT_EQ(got.format, in.format);
    ExpectSame(FirstTwo(got), FirstTwo(in));
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, NativeRender, ::testing::ValuesIn(kNative),
                         [](const auto& info) { return std::string(info.param.name); });

using Render = TempDir;

// Block size and layout change only how the frames are cut and laid out,
// never the output: short last blocks and single frames included.
TEST_F(Render, BlockSizeAndLayoutLeaveTheOutputAlone) {
  const Sound in = TestSignal(SF_FORMAT_WAV | SF_FORMAT_PCM_24);
  Write(Path("in.wav"), in);
  const Samples want = ReferenceFor(in, Settings{});
  for (const char* block : {"1", "479", "480", "1024"})
    for (const char* layout : {"interleaved", "planar"}) {
      SCOPED_TRACE(std::string(block) + " " + layout);
      const Result run =
          Enhance({Str("in.wav"), Str("out.wav"), "-q", "--gain", "0", "--block", block, "--layout", layout});
      ASSERT_EQ(run.status, 0) << run.err;
      ExpectSame(FirstTwo(Read(Path("out.wav"))), want);
    }
}

// The render of a file of more channels: its front pair (by the channel map
// where the container records one, else the first two) renders as the
// stereo file of those two would, with every option, trim and loudness
// match included, and the summary's peaks are the pair's; the others are
// copied sample for sample; OUT keeps the map. --keep-extra, once needed, changes nothing.
TEST_F(Render, FrontPairThroughTheEffectOtherChannelsCopied) {
  struct Case {
    const char* name;
    int format, channels;
    std::vector<int> map;
    std::vector<std::string> args;
    int left, right;
  } cases[] = {
      {"four.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 4, {}, {}, 0, 1},
      {"four.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 4, {}, {"--keep-extra", "--layout", "planar"}, 0, 1},
      {"six.caf", SF_FORMAT_CAF | SF_FORMAT_FLOAT, 6,
       {SF_CHANNEL_MAP_CENTER, SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_REAR_LEFT,
        SF_CHANNEL_MAP_REAR_RIGHT, SF_CHANNEL_MAP_LFE},
       {"--match-loudness"}, 1, 2},
      {"six.caf", SF_FORMAT_CAF | SF_FORMAT_PCM_24, 6,
       {SF_CHANNEL_MAP_CENTER, SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_REAR_LEFT,
        SF_CHANNEL_MAP_REAR_RIGHT, SF_CHANNEL_MAP_LFE},
       {"--headroom", "--resample"}, 1, 2},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.name) + " " + std::to_string(k.format));
    Sound in = TestSignal(k.format, k.channels);
    in.channelMap = k.map;
    // A sample near full scale in each channel outside the pair, which the
    // figures for the pair must not see.
    for (int c = 0; c < k.channels; ++c) {
      if (c == k.left || c == k.right) continue;
      const std::size_t i = 100 * static_cast<std::size_t>(k.channels) + static_cast<std::size_t>(c);
      if (in.IsFloat()) in.floats[i] = 0.99f;
      else in.ints[i] = (1 << (in.Bits() - 1)) - 2;
    }
    if (k.args.size() == 2 && k.args[1] == "--resample") in.rate = 96000;
    const std::string ext = std::string(k.name).substr(std::string(k.name).find('.'));
    Write(Path(k.name), in);
    Write(Path("pair" + ext), Channels(in, {k.left, k.right}));
    std::vector<std::string> args = {Str(k.name), Str("out" + ext)}, pair = {Str("pair" + ext), Str("pair-out" + ext)};
    args.insert(args.end(), k.args.begin(), k.args.end());
    pair.insert(pair.end(), k.args.begin(), k.args.end());
    const Result run = Enhance(args);
    ASSERT_EQ(run.status, 0) << run.err;
    char says[120];
    std::snprintf(says, sizeof says, "enhance: %d channels: the effect on %d and %d", k.channels, k.left + 1,
                  k.right + 1);
    EXPECT_NE(run.err.find(says), std::string::npos) << run.err;
    const Result stereo = Enhance(pair);
    ASSERT_EQ(stereo.status, 0) << stereo.err;
    // The peaks and the trim are those of the pair, as its stereo render gives them.
    auto peaks = [](const std::string& err) {
      const auto at = err.find("enhance: peak in ");
      return at == std::string::npos ? "none in: " + err : err.substr(at, err.find('\n', at) - at);
    };
    EXPECT_EQ(peaks(run.err), peaks(stereo.err));
    const Sound got = Read(Path("out" + ext));
    ASSERT_EQ(got.channels, k.channels);
    ASSERT_EQ(got.Frames(), in.Frames());
    EXPECT_EQ(got.channelMap, k.map);
    ExpectSame(FirstTwo(Channels(got, {k.left, k.right})), FirstTwo(Read(Path("pair-out" + ext))));
    std::vector<int> others;
    for (int c = 0; c < k.channels; ++c)
      if (c != k.left && c != k.right) others.push_back(c);
    const Sound extra = Channels(got, others), wantExtra = Channels(in, others);
    ExpectSame({extra.ints, extra.floats}, {wantExtra.ints, wantExtra.floats});
  }
}

// A mono file renders as the effect's response to centred sound: its one
// channel goes in as left and right, and OUT, mono too, holds the left of
// the dual-mono render sample for sample, trim and loudness match included.
TEST_F(Render, MonoIsTheLeftOfTheDualMonoRender) {
  const std::vector<std::string> settings[] = {
      {}, {"--headroom"}, {"--match-loudness", "--layout", "planar"}, {"--resample", "--preset", "3"}};
  for (int format : {SF_FORMAT_WAV | SF_FORMAT_FLOAT, SF_FORMAT_WAV | SF_FORMAT_PCM_16}) {
    Sound mono = TestSignal(format, 1);
    for (const auto& args : settings) {
      SCOPED_TRACE(std::to_string(format) + (args.empty() ? "" : " " + args[0]));
      mono.rate = !args.empty() && args[0] == "--resample" ? 88200 : 48000;
      Write(Path("mono.wav"), mono);
      Write(Path("dual.wav"), Channels(mono, {0, 0}));
      std::vector<std::string> one = {Str("mono.wav"), Str("out.wav")}, two = {Str("dual.wav"), Str("dual-out.wav")};
      one.insert(one.end(), args.begin(), args.end());
      two.insert(two.end(), args.begin(), args.end());
      const Result run = Enhance(one);
      ASSERT_EQ(run.status, 0) << run.err;
      EXPECT_NE(run.err.find("enhance: mono: no width"), std::string::npos) << run.err;
      ASSERT_EQ(Enhance(two).status, 0);
      const Sound got = Read(Path("out.wav")), dual = Read(Path("dual-out.wav"));
      ASSERT_EQ(got.channels, 1);
      EXPECT_EQ(got.format, mono.format);
      const Sound left = Channels(dual, {0});
      ExpectSame({got.ints, got.floats}, {left.ints, left.floats});
    }
  }
}

// With --format as well, every channel changes format the same way; the
// extra ones skip only the effect. 24-bit narrows to 16-bit as
// round(s / 256), halves up, saturated.
TEST_F(Render, KeepExtraWithAnotherFormatConvertsEveryChannel) {
  const Sound in = TestSignal(SF_FORMAT_WAV | SF_FORMAT_PCM_24, 3);
  Write(Path("in.wav"), in);
  const Result run = Enhance({Str("in.wav"), Str("out.wav"), "-q", "--gain", "0", "--format", "16"});
  ASSERT_EQ(run.status, 0) << run.err;
  const Sound got = Read(Path("out.wav"));
  ASSERT_EQ(got.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  ASSERT_EQ(got.channels, 3);
  auto narrow = [](std::int32_t s) {
    return std::min<std::int32_t>(32767, static_cast<std::int32_t>(std::floor(s / 256.0 + 0.5)));
  };
  Samples narrowed, extra, wantExtra;
  for (std::int64_t j = 0; j < in.Frames(); ++j) {
    const std::size_t i = static_cast<std::size_t>(j * 3);
    narrowed.ints.push_back(narrow(in.ints[i]));
    narrowed.ints.push_back(narrow(in.ints[i + 1]));
    wantExtra.ints.push_back(narrow(in.ints[i + 2]));
    extra.ints.push_back(got.ints[i + 2]);
  }
  ExpectSame(FirstTwo(got), Reference(narrowed, 16, in.Frames(), 2, in.rate, Settings{}));
  ExpectSame(extra, wantExtra);
}

// A sample format the library does not take goes through the nearest one it
// does, and the tool says so once. 8-bit widens exactly to 16-bit and
// narrows back as round(y / 256), halves up, saturated; 32-bit goes through
// float as s / 2^31 and back as round(x * 2^31), halves to even, saturated.
TEST_F(Render, ConvertsOtherSampleFormatsAndSaysSo) {
  struct Case {
    int format;
    const char* note;
  } cases[] = {{SF_FORMAT_WAV | SF_FORMAT_PCM_U8, "converted to 16-bit"},
               {SF_FORMAT_WAV | SF_FORMAT_PCM_32, "converted to 32-bit float"}};
  for (const Case& k : cases) {
    const Sound in = TestSignal(k.format);
    Write(Path("in.wav"), in);
    const Result run = Enhance({Str("in.wav"), Str("out.wav"), "--gain", "0"});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto note = run.err.find(k.note);
    EXPECT_NE(note, std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("converted", note + 1), std::string::npos) << "said once: " << run.err;
    const Sound got = Read(Path("out.wav"));
    ASSERT_EQ(got.format, in.format);
    Samples want;
    if (in.Bits() == 8) {
      Samples wide;
      for (std::int32_t s : FirstTwo(in).ints) wide.ints.push_back(s * 256);
      for (std::int32_t y : Reference(wide, 16, in.Frames(), 2, in.rate, Settings{}).ints)
        want.ints.push_back(std::min<std::int32_t>(127, static_cast<std::int32_t>(std::floor(y / 256.0 + 0.5))));
    } else {
      Samples asFloat;
      for (std::int32_t s : FirstTwo(in).ints) asFloat.floats.push_back(static_cast<float>(std::ldexp(s, -31)));
      for (float x : Reference(asFloat, 32, in.Frames(), 2, in.rate, Settings{}).floats) {
        const double v = std::nearbyint(std::ldexp(static_cast<double>(x), 31));
        want.ints.push_back(static_cast<std::int32_t>(std::clamp(v, -2147483648.0, 2147483647.0)));
      }
    }
    ExpectSame(FirstTwo(got), want);
  }
}

// 8-bit samples widen to 16-bit exactly, so a bypassed render of them is
// lossless although converted.
TEST_F(Render, ConvertedBypassIsLosslessWhenTheLibraryFormatIsWider) {
  const Sound in = TestSignal(SF_FORMAT_WAV | SF_FORMAT_PCM_U8);
  Write(Path("in.wav"), in);
  const Result run = Enhance({Str("in.wav"), Str("out.wav"), "--bypass", "-q"});
  ASSERT_EQ(run.status, 0) << run.err;
  ExpectSame(FirstTwo(Read(Path("out.wav"))), FirstTwo(in));
}

// --format hands the effect another format and writes OUT in it: 16-bit
// samples enter the float path as s / 32768, exactly.
TEST_F(Render, ForcedFormatFeedsTheFloatPathAndWritesFloat) {
  const Sound in = TestSignal(SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  Write(Path("in.wav"), in);
  const Result run = Enhance({Str("in.wav"), Str("out.wav"), "--gain", "0", "--format", "float"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("(--format)"), std::string::npos) << run.err;
  const Sound got = Read(Path("out.wav"));
  EXPECT_EQ(got.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
  Samples asFloat;
  for (std::int32_t s : FirstTwo(in).ints) asFloat.floats.push_back(static_cast<float>(s / 32768.0));
  ExpectSame(FirstTwo(got), Reference(asFloat, 32, in.Frames(), 2, in.rate, Settings{}));
}

// OUT's extension picks the container: a WAV renders into FLAC.
TEST_F(Render, ExtensionChoosesTheContainer) {
  const Sound in = TestSignal(SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  Write(Path("in.wav"), in);
  const Result run = Enhance({Str("in.wav"), Str("out.flac"), "-q", "--gain", "0"});
  ASSERT_EQ(run.status, 0) << run.err;
  const Sound got = Read(Path("out.flac"));
  EXPECT_EQ(got.format, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
  ExpectSame(FirstTwo(got), ReferenceFor(in, Settings{}));
}

// Float samples (a lossy IN's too) into a container that holds none: the
// best one it holds, said in one note, the float render saturated there
// (halves to even). --format still chooses, and is refused where it cannot.
TEST_F(Render, ContainerWithoutFloatTakesTheBestItHolds) {
  struct Case {
    const char* in;
    int inFormat;
    const char* out;
    int outFormat;
  } cases[] = {{"in.oga", SF_FORMAT_OGG | SF_FORMAT_VORBIS, "out.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
               {"in.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, "out.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
               {"in.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, "out.voc", SF_FORMAT_VOC | SF_FORMAT_PCM_16}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.out);
    Write(Path(k.in), TestSignal(k.inFormat));
    const Result run = Enhance({Str(k.in), Str(k.out)});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string note = Str(k.out) + ": the container holds no 32 bit float samples; written as ";
    const auto at = run.err.find(note);
    EXPECT_NE(at, std::string::npos) << run.err;
    EXPECT_EQ(run.err.find(note, at + 1), std::string::npos) << "said once: " << run.err;
    ASSERT_EQ(Enhance({Str(k.in), Str("float.wav"), "-q"}).status, 0);
    const Sound got = Read(Path(k.out)), asFloat = Read(Path("float.wav"));
    ASSERT_EQ(got.format, k.outFormat);
    ASSERT_EQ(got.ints.size(), asFloat.floats.size());
    const double full = std::ldexp(1.0, got.Bits() - 1);
    std::size_t differ = 0;
    for (std::size_t i = 0; i < got.ints.size(); ++i) {
      const double v = std::nearbyint(static_cast<double>(asFloat.floats[i]) * full);
      differ += got.ints[i] != static_cast<std::int32_t>(std::clamp(v, -full, full - 1));
    }
    EXPECT_EQ(differ, 0u);
    ASSERT_EQ(Enhance({Str(k.in), Str(k.out), "-q", "--format", "16"}).status, 0);
    EXPECT_EQ(Read(Path(k.out)).format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_16);
  }
}

double Dbfs(double peak) { return 20.0 * std::log10(peak); }

// The summary's figures, checked against the files: peak levels and the
// samples the integer path held at its ceiling.
TEST_F(Render, SummaryReportsLengthPeaksAndLimitedSamples) {
  const Sound in = TestSignal(SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  Write(Path("in.wav"), in);
  const Result run = Enhance({Str("in.wav"), Str("out.wav"), "--gain", "0"});
  ASSERT_EQ(run.status, 0) << run.err;
  const Sound got = Read(Path("out.wav"));
  int peakIn = 0, peakOut = 0;
  long atCeiling = 0;
  for (std::size_t i = 0; i < in.ints.size(); ++i) {
    peakIn = std::max(peakIn, std::abs(in.ints[i]));
    peakOut = std::max(peakOut, std::abs(got.ints[i]));
    // trunc(0.99000001 * 32767): the largest sample a processed block writes.
    if (std::abs(got.ints[i]) == 32439) ++atCeiling;
  }
  ASSERT_GT(atCeiling, 0) << "the signal should drive the effect beyond full scale";
  char want[160];
  std::snprintf(want, sizeof want, "%lld frames, %.3f s at 48000 Hz", static_cast<long long>(in.Frames()),
                in.Frames() / 48000.0);
  EXPECT_NE(run.err.find(want), std::string::npos) << run.err;
  std::snprintf(want, sizeof want, "peak in %+.2f dBFS, out %+.2f dBFS; %ld samples at the limiter's ceiling",
                Dbfs(peakIn / 32768.0), Dbfs(peakOut / 32768.0), atCeiling);
  EXPECT_NE(run.err.find(want), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("x real time"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace enhance_test

namespace enhance_test {
namespace {

// On a terminal, a progress bar for inputs of more than a few seconds, none
// with --quiet or for short inputs.
TEST_F(Render, ProgressBarOnlyOnATerminalForLongInputs) {
  Write(Path("long.wav"), TestSignal(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000 * 5));
  Write(Path("short.wav"), TestSignal(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000 * 2));
  const std::string bar = TerminalStderr({Str("long.wav"), Str("out.wav")});
  EXPECT_NE(bar.find("\r["), std::string::npos) << bar;
  EXPECT_NE(bar.find("100%"), std::string::npos) << bar;
  EXPECT_NE(bar.find("frames"), std::string::npos) << "and the summary after it: " << bar;
  EXPECT_EQ(WithoutWarnings(TerminalStderr({Str("long.wav"), Str("out.wav"), "--quiet"})), "");
  EXPECT_EQ(TerminalStderr({Str("short.wav"), Str("out.wav")}).find("\r["), std::string::npos);
  // Piped, as in every other test here, a long render shows no bar.
  const Result piped = Enhance({Str("long.wav"), Str("out.wav")});
  EXPECT_EQ(piped.err.find("100%"), std::string::npos) << piped.err;
  // A measuring pass and the render share one bar, which runs once from 0
  // to 100 % and names the pass it shows.
  for (const char* option : {"--headroom", "--match-loudness"}) {
    SCOPED_TRACE(option);
    const std::string two = TerminalStderr({Str("long.wav"), Str("out.wav"), option});
    std::vector<int> percents;
    std::vector<std::string> names;
    for (auto at = two.find("] "); at != std::string::npos; at = two.find("] ", at + 1)) {
      std::istringstream drawn(two.substr(at + 2, two.find('\r', at) - at - 2));
      int percent = -1;
      std::string percentSign, name;
      drawn >> percent >> percentSign >> name;
      percents.push_back(percent);
      if (names.empty() || names.back() != name) names.push_back(name);
    }
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end())) << two;
    EXPECT_EQ(std::count(percents.begin(), percents.end(), 100), 1) << two;
    EXPECT_EQ(names, (std::vector<std::string>{"measuring", "rendering"})) << two;
  }
}

}  // namespace
}  // namespace enhance_test

namespace enhance_test {
namespace {

using Levels = TempDir;

double Gain(double db) { return std::pow(10.0, db / 20.0); }

// The trim the summary gives, and what follows it.
double SummaryTrim(const std::string& err, std::string* reason = nullptr) {
  const auto at = err.find(", trim ");
  if (at == std::string::npos) return NAN;
  std::size_t used = 0;
  const double trim = std::stod(err.substr(at + 7), &used);
  if (reason) *reason = err.substr(at + 7 + used, err.find('\n', at) - (at + 7 + used));
  return trim;
}

// --gain trims the input before the effect: each sample over full scale
// times the factor in double precision, rounded once to the effect's format
// (integers halves to even, saturated).
TEST_F(Levels, GainTrimsTheInputBeforeTheEffect) {
  struct Case {
    int format;
    double db;
  } cases[] = {{SF_FORMAT_WAV | SF_FORMAT_PCM_16, -6.0},
               {SF_FORMAT_WAV | SF_FORMAT_PCM_24, 12.0},  // saturates the loud stretch
               {SF_FORMAT_WAV | SF_FORMAT_FLOAT, -9.5}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.db);
    const Sound in = TestSignal(k.format);
    Write(Path("in.wav"), in);
    const Result run = Enhance({Str("in.wav"), Str("out.wav"), "-q", "--gain", std::to_string(k.db)});
    ASSERT_EQ(run.status, 0) << run.err;
    const double g = Gain(k.db);
    Samples trimmed;
    const double top = in.IsFloat() ? 0 : std::ldexp(1.0, in.Bits() - 1);
    std::size_t saturated = 0;
    for (std::int32_t s : FirstTwo(in).ints) {
      const double v = std::nearbyint(s * g);
      saturated += v > top - 1 || v < -top;
      trimmed.ints.push_back(static_cast<std::int32_t>(std::clamp(v, -top, top - 1)));
    }
    for (float x : FirstTwo(in).floats) trimmed.floats.push_back(static_cast<float>(x * g));
    if (k.db > 0) {
      EXPECT_GT(saturated, 0u);
    }
    const int bits = in.IsFloat() ? 32 : in.Bits();
    ExpectSame(FirstTwo(Read(Path("out.wav"))), Reference(trimmed, bits, in.Frames(), 2, in.rate, Settings{}));
  }
}

// --headroom measures the output first and trims so that its sample peak
// lands DB below full scale: nothing reaches the limiter's ceiling. The
// summary gives IN's own peak, untrimmed, with the trim beside it.
TEST_F(Levels, HeadroomPutsTheOutputPeakWhereAsked) {
  struct Case {
    int format;
    std::vector<std::string> args;
    double targetDb;
  } cases[] = {{SF_FORMAT_WAV | SF_FORMAT_PCM_16, {"--headroom"}, -1.0},
               {SF_FORMAT_WAV | SF_FORMAT_PCM_16, {"--headroom", "3", "--preset", "4", "--layout", "planar"}, -3.0},
               {SF_FORMAT_FLAC | SF_FORMAT_PCM_24, {"--headroom=0.5", "--bypass-at", "0.7"}, -0.5},
               {SF_FORMAT_WAV | SF_FORMAT_FLOAT, {"--headroom", "1", "--strength", "300"}, -1.0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.args[0] + " " + std::to_string(k.format));
    const Sound in = TestSignal(k.format);
    const std::string ext = (k.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC ? "flac" : "wav";
    Write(Path("in." + ext), in);
    std::vector<std::string> args = {Str("in." + ext), Str("out." + ext)};
    args.insert(args.end(), k.args.begin(), k.args.end());
    const Result run = Enhance(args);
    ASSERT_EQ(run.status, 0) << run.err;
    const Sound got = Read(Path("out." + ext));
    EXPECT_NEAR(Dbfs(PeakOf(got)), k.targetDb, 0.05);
    EXPECT_NE(run.err.find(", trim -"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("(--headroom"), std::string::npos) << run.err;
    char peaks[120];
    std::snprintf(peaks, sizeof peaks, "peak in %+.2f dBFS (trim %+.2f dB), out %+.2f dBFS", Dbfs(PeakOf(in)),
                  SummaryTrim(run.err), Dbfs(PeakOf(got)));
    EXPECT_NE(run.err.find(peaks), std::string::npos) << peaks << "\n" << run.err;
    EXPECT_EQ(run.err.find("would have avoided it"), std::string::npos) << run.err;
    if (!got.IsFloat()) {
      EXPECT_NE(run.err.find("; 0 samples at the limiter's ceiling"), std::string::npos) << run.err;
    }
  }
}

// A sound at `level` times its own: integers rounded, halves away from 0.
Sound Scaled(Sound s, double level) {
  for (std::int32_t& x : s.ints) x = static_cast<std::int32_t>(std::lround(x * level));
  for (float& x : s.floats) x = static_cast<float>(x * level);
  return s;
}

// Without a trim asked for, a render that would peak above -1 dBFS is
// trimmed down to peak there, and the summary says so, giving the --gain
// that renders the same; one that would not,
// and a render bypassed throughout, are the untrimmed render sample for
// sample.
TEST_F(Levels, DefaultTrimsDownOnlyWhatWouldPeakAboveMinusOne) {
  struct Case {
    const char* name;
    int format;
    double level;
    std::vector<std::string> args;
    bool trimmed;
  } cases[] = {
      {"loud 16-bit", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1.0, {}, true},
      {"loud float, planar", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1.0, {"--layout", "planar", "--preset", "3"}, true},
      {"loud 24-bit, bypassed at first", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 1.0, {"--bypass", "--bypass-at", "0.2"}, true},
      {"quiet 24-bit", SF_FORMAT_WAV | SF_FORMAT_PCM_24, Gain(-20), {}, false},
      {"bypassed throughout", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1.0, {"--bypass"}, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Write(Path("in.wav"), Scaled(TestSignal(k.format), k.level));
    std::vector<std::string> args = {Str("in.wav"), Str("out.wav")}, raw = {Str("in.wav"), Str("raw.wav"), "--gain", "0"};
    args.insert(args.end(), k.args.begin(), k.args.end());
    raw.insert(raw.end(), k.args.begin(), k.args.end());
    const Result run = Enhance(args), untrimmed = Enhance(raw);
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(untrimmed.status, 0) << untrimmed.err;
    EXPECT_EQ(run.err.find("would have avoided it"), std::string::npos) << run.err;
    const Sound got = Read(Path("out.wav")), want = Read(Path("raw.wav"));
    if (!k.trimmed) {
      EXPECT_EQ(run.err.find(", trim "), std::string::npos) << run.err;
      ExpectSame({got.ints, got.floats}, {want.ints, want.floats});
      continue;
    }
    EXPECT_GT(Dbfs(PeakOf(want)), -1.0) << "the case should need a trim";
    EXPECT_NEAR(Dbfs(PeakOf(got)), -1.0, 0.05);
    std::string reason;
    const double trim = SummaryTrim(run.err, &reason);
    EXPECT_LT(trim, -1.0) << run.err;
    EXPECT_EQ(reason, " dB (down to peak at -1 dBFS; --gain 0 renders it untrimmed)") << run.err;
    // The trim printed is the trim applied, to the bit.
    char gain[32];
    std::snprintf(gain, sizeof gain, "%.2f", trim);
    raw[3] = gain;
    ASSERT_EQ(Enhance(raw).status, 0);
    const Sound same = Read(Path("raw.wav"));
    ExpectSame({got.ints, got.floats}, {same.ints, same.floats});
    if (!got.IsFloat()) {
      EXPECT_NE(run.err.find("; 0 samples at the limiter's ceiling"), std::string::npos) << run.err;
    }
  }
}

// --headroom raises by +12 dB at most, and leaves near silence (an
// untrimmed output below -60 dBFS) at unity, so that its dither is not made
// loud noise; the summary and the batch table say which.
TEST_F(Levels, HeadroomRaisesLittleAndNeverNearSilence) {
  struct Case {
    const char* name;
    double level;
    double trim;  // NaN: none, the untrimmed render
    const char* says;
  } cases[] = {
      {"quiet", Gain(-30), 12.0, "raised by +12 dB, the most --headroom raises: peaks at "},
      {"near silence", Gain(-80), NAN, "untrimmed: near silence, left at unity (--headroom raises nothing that peaks "
                                       "below -60 dBFS)"},
      {"digital silence", 0.0, NAN, "peaks at -inf dBFS untrimmed: near silence, left at unity"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Write(Path("in.wav"), Scaled(TestSignal(SF_FORMAT_WAV | SF_FORMAT_PCM_24), k.level));
    const Result run = Enhance({Str("in.wav"), Str("out.wav"), "--headroom"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("enhance: " + Str("out.wav") + ": "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(k.says), std::string::npos) << run.err;
    const double gain = std::isnan(k.trim) ? 0.0 : k.trim;
    EXPECT_EQ(SummaryTrim(run.err), gain) << run.err;
    ASSERT_EQ(Enhance({Str("in.wav"), Str("want.wav"), "-q", "--gain", std::to_string(gain)}).status, 0);
    const Sound got = Read(Path("out.wav")), want = Read(Path("want.wav"));
    ExpectSame({got.ints, got.floats}, {want.ints, want.floats});
    const Result batch = Enhance({"batch", "-o", Str("batch"), Str("in.wav"), "--headroom"});
    ASSERT_EQ(batch.status, 0) << batch.err;
    EXPECT_NE(batch.out.find(k.says), std::string::npos) << batch.out;
  }
}

// The image of a file's pair, measured here: correlation, and the
// fold-down's loudness less the pair's.
struct ImageFigures {
  double correlation, foldDownLu;
};
ImageFigures ImageOf(const Sound& s) {
  const Sound pair = Channels(s, {0, 1});
  Sound fold = pair;
  double ll = 0, rr = 0, lr = 0;
  for (std::int64_t j = 0; j < pair.Frames(); ++j) {
    const std::size_t i = static_cast<std::size_t>(2 * j);
    const double full = pair.IsFloat() ? 1.0 : std::ldexp(1.0, pair.Bits() - 1);
    const double l = pair.IsFloat() ? pair.floats[i] : pair.ints[i] / full,
                 r = pair.IsFloat() ? pair.floats[i + 1] : pair.ints[i + 1] / full;
    ll += l * l, rr += r * r, lr += l * r;
    if (fold.IsFloat()) fold.floats[i] = fold.floats[i + 1] = static_cast<float>(0.5 * (l + r));
    else fold.ints[i] = fold.ints[i + 1] = static_cast<std::int32_t>(std::lround(0.5 * (l + r) * full));
  }
  return {lr / std::sqrt(ll * rr), IntegratedLufs(fold) - IntegratedLufs(pair)};
}

// The summary's "image:" figures, in and out.
std::vector<double> SummaryImage(const std::string& err) {
  std::vector<double> v(4, NAN);
  const auto at = err.find("enhance: image: correlation ");
  if (at != std::string::npos)
    std::sscanf(err.c_str() + at, "enhance: image: correlation %lf -> %lf, mono fold-down %lf -> %lf", &v[0], &v[1],
                &v[2], &v[3]);
  return v;
}

// The render gives IN's and OUT's correlation and mono fold-down, as
// measured from the files; where OUT's correlation falls below 0 or its
// fold-down loses more than 3 LU beyond IN's, a warning names the largest
// strength that would not. --mono-safe renders at the largest strength up
// to the one asked whose fold-down stays within 3 LU of IN's, and says so;
// the batch table gives the figures and the warning.
TEST_F(Levels, ImageFiguresAndTheStrengthThatHoldsIt) {
  // The test signal is wide (correlation about 0.25), and the default
  // preset takes it anti-phase.
  const Sound in = TestSignal(SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, 3 * 48000);
  Write(Path("in.wav"), in);
  const ImageFigures before = ImageOf(in);
  auto render = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = {Str("in.wav"), Str("out.wav")};
    args.insert(args.end(), extra.begin(), extra.end());
    const Result run = Enhance(args);
    EXPECT_EQ(run.status, 0) << run.err;
    return run;
  };
  auto holds = [&](const ImageFigures& out, bool correlation) {
    return out.foldDownLu >= before.foldDownLu - 3.0 && (!correlation || out.correlation >= 0);
  };
  const Result run = render({});
  const ImageFigures after = ImageOf(Read(Path("out.wav")));
  const std::vector<double> said = SummaryImage(run.err);
  EXPECT_NEAR(said[0], before.correlation, 0.0051) << run.err;
  EXPECT_NEAR(said[1], after.correlation, 0.0051) << run.err;
  EXPECT_NEAR(said[2], before.foldDownLu, 0.051) << run.err;
  EXPECT_NEAR(said[3], after.foldDownLu, 0.051) << run.err;
  ASSERT_FALSE(holds(after, true)) << "the fixture should fall apart";
  const std::string warning = "enhance: warning: " + Str("out.wav") + ": the stereo image falls apart: ";
  EXPECT_NE(run.err.find(warning), std::string::npos) << run.err;
  const auto named = run.err.find("; --strength ");
  ASSERT_NE(named, std::string::npos) << run.err;
  const int strength = std::stoi(run.err.substr(named + 13));
  const Result at = render({"--strength", std::to_string(strength)});
  EXPECT_TRUE(holds(ImageOf(Read(Path("out.wav"))), true));
  EXPECT_EQ(at.err.find(warning), std::string::npos) << at.err;
  render({"--strength", std::to_string(strength + 1)});
  EXPECT_FALSE(holds(ImageOf(Read(Path("out.wav"))), true)) << "the largest that holds";

  const Result safe = render({"--mono-safe"});
  int chosen = 0;
  const auto says = safe.err.find("enhance: --mono-safe: strength ");
  ASSERT_NE(says, std::string::npos) << safe.err;
  chosen = std::stoi(safe.err.substr(says + 31));
  EXPECT_NE(safe.err.find(", the largest up to the one asked whose fold-down stays within 3 LU of IN's"),
            std::string::npos)
      << safe.err;
  const Sound safeOut = Read(Path("out.wav"));
  EXPECT_TRUE(holds(ImageOf(safeOut), false));
  render({"--strength", std::to_string(chosen)});
  const Sound want = Read(Path("out.wav"));
  ExpectSame({safeOut.ints, safeOut.floats}, {want.ints, want.floats});
  render({"--strength", std::to_string(chosen + 1)});
  EXPECT_FALSE(holds(ImageOf(Read(Path("out.wav"))), false)) << "the largest that holds";

  const Result batch = Enhance({"batch", "-o", Str("batch"), Str("in.wav")});
  ASSERT_EQ(batch.status, 0) << batch.err;
  char figures[80];
  std::snprintf(figures, sizeof figures, "%.2f -> %.2f", said[0], said[1]);
  EXPECT_NE(batch.out.find(figures), std::string::npos) << figures << "\n" << batch.out;
  std::snprintf(figures, sizeof figures, "%+.1f -> %+.1f", said[2], said[3]);
  EXPECT_NE(batch.out.find(figures), std::string::npos) << figures << "\n" << batch.out;
  EXPECT_NE(batch.out.find("the stereo image falls apart: "), std::string::npos) << batch.out;
  const Result safeBatch = Enhance({"batch", "-o", Str("safe"), Str("in.wav"), "--mono-safe"});
  ASSERT_EQ(safeBatch.status, 0) << safeBatch.err;
  EXPECT_NE(safeBatch.out.find("strength " + std::to_string(chosen) + " % (--mono-safe, for 72 %)"), std::string::npos)
      << safeBatch.out;
}

// Samples at the ceiling (integer effect) or beyond full scale (float): a
// warning with their count and share and the --gain that avoids them; that
// gain does, and the exit status stays 0.
TEST_F(Levels, WarningNamesTheGainThatAvoidsClipping) {
  for (int format : {SF_FORMAT_WAV | SF_FORMAT_PCM_16, SF_FORMAT_WAV | SF_FORMAT_FLOAT}) {
    SCOPED_TRACE(format);
    const Sound in = TestSignal(format);
    Write(Path("in.wav"), in);
    const Result run = Enhance({Str("in.wav"), Str("out.wav"), "-q", "--gain", "0"});
    ASSERT_EQ(run.status, 0) << run.err;
    const Sound got = Read(Path("out.wav"));
    long over = 0;
    for (std::int32_t s : FirstTwo(got).ints) over += std::abs(s) == 32439;
    for (float x : FirstTwo(got).floats) over += std::fabs(x) > 1.0f;
    ASSERT_GT(over, 0);
    char want[160];
    std::snprintf(want, sizeof want, "enhance: warning: %s: %ld samples (%.2g %%) %s; --gain ", Str("out.wav").c_str(),
                  over, 100.0 * over / (2.0 * in.Frames()),
                  got.IsFloat() ? "above 0 dBFS" : "at the limiter's ceiling");
    const auto at = run.err.find(want);
    ASSERT_NE(at, std::string::npos) << want << "\n" << run.err;
    const double suggested = std::stod(run.err.substr(at + std::strlen(want)));
    EXPECT_LT(suggested, 0.0);
    const Result again = Enhance({Str("in.wav"), Str("out.wav"), "-q", "--gain", std::to_string(suggested)});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.err.find("would have avoided it"), std::string::npos) << again.err;
    const double peak = PeakOf(Read(Path("out.wav")));
    EXPECT_LT(peak, got.IsFloat() ? 1.0 : 32439 / 32768.0);
    // The smallest such gain, to a tenth of a decibel.
    EXPECT_GT(Dbfs(peak), (got.IsFloat() ? 0.0 : Dbfs(32439 / 32768.0)) - 0.15);
  }
}

// A float effect's output beyond full scale is clipped in an integer file,
// never wrapped: the 16-bit render equals the float render saturated.
TEST_F(Levels, IntegerFilesFromFloatDataClip) {
  Sound in = TestSignal(SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  in.rate = 96000;  // resampled, so the effect takes float
  Write(Path("in.wav"), in);
  ASSERT_EQ(Enhance({Str("in.wav"), Str("int.wav"), "-q", "--gain", "0", "--resample"}).status, 0);
  ASSERT_EQ(Enhance({Str("in.wav"), Str("float.wav"), "-q", "--gain", "0", "--resample", "--format", "float"}).status,
            0);
  const Sound asInt = Read(Path("int.wav")), asFloat = Read(Path("float.wav"));
  ASSERT_EQ(asInt.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  ASSERT_EQ(asInt.ints.size(), asFloat.floats.size());
  std::size_t clipped = 0, differ = 0;
  for (std::size_t i = 0; i < asInt.ints.size(); ++i) {
    const double v = std::nearbyint(static_cast<double>(asFloat.floats[i]) * 32768.0);
    clipped += v > 32767 || v < -32768;
    differ += asInt.ints[i] != static_cast<std::int32_t>(std::clamp(v, -32768.0, 32767.0));
  }
  EXPECT_GT(clipped, 100u);
  EXPECT_EQ(differ, 0u);
}

// Samples that are not finite numbers would stay in the effect's filters
// and spoil the rest of the file: they go in as 0, so OUT is the render of
// the file with 0 in their place, in every channel, measuring pass
// included; a warning gives their count and the time of the first, and the
// summary gives no peak for IN, which has none, only the trim beside it.
TEST_F(Levels, SamplesThatAreNotFiniteGoInAsZero) {
  Sound in = TestSignal(SF_FORMAT_WAV | SF_FORMAT_FLOAT, 3), zeroed = in;
  const std::size_t bad[] = {3 * 96 + 0, 3 * 200 + 1, 3 * 30000 + 2};
  in.floats[bad[0]] = NAN;
  in.floats[bad[1]] = INFINITY;
  in.floats[bad[2]] = -INFINITY;
  for (std::size_t i : bad) zeroed.floats[i] = 0.0f;
  Write(Path("in.wav"), in);
  Write(Path("zeroed.wav"), zeroed);
  const std::vector<std::string> settings[] = {
      {"--gain", "0"}, {}, {"--headroom"}, {"--match-loudness", "--resample"}};
  for (const auto& args : settings) {
    SCOPED_TRACE(args.empty() ? "" : args[0]);
    const bool untrimmed = !args.empty() && args[0] == "--gain";
    std::vector<std::string> bad = {Str("in.wav"), Str("out.wav")}, good = {Str("zeroed.wav"), Str("want.wav"), "-q"};
    bad.insert(bad.end(), args.begin(), args.end());
    good.insert(good.end(), args.begin(), args.end());
    const Result run = Enhance(bad);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("enhance: warning: " + Str("in.wav") +
                           ": 3 samples are not finite (NaN or infinite), the first at 0.002 s; replaced by 0"),
              std::string::npos)
        << run.err;
    // The trim goes beside IN's peak, which it does not change.
    EXPECT_NE(run.err.find(untrimmed ? "peak in not finite, out " : "peak in not finite (trim "), std::string::npos)
        << run.err;
    ASSERT_EQ(Enhance(good).status, 0);
    const Sound got = Read(Path("out.wav")), want = Read(Path("want.wav"));
    ExpectSame({got.ints, got.floats}, {want.ints, want.floats});
  }
}

// Finite input near the float maximum overflows in the effect's filters:
// each output sample that is not finite is written as 0, counted in a
// warning with the time of the first, and the rest is the library's output
// as it is; no infinity reaches OUT or the summary's peak.
TEST_F(Levels, OutputSamplesThatAreNotFiniteAreWrittenAsZero) {
  Sound in = TestSignal(SF_FORMAT_WAV | SF_FORMAT_FLOAT);
  for (std::size_t j : {4800, 4801, 4802, 24000})
    for (std::size_t c : {0, 1}) in.floats[2 * j + c] = c ? -3.4e38f : 3.4e38f;
  Write(Path("in.wav"), in);
  Samples want = ReferenceFor(in, Settings{});
  std::size_t bad = 0, first = want.floats.size();
  for (std::size_t i = 0; i < want.floats.size(); ++i)
    if (!std::isfinite(want.floats[i])) {
      first = std::min(first, i / 2);
      want.floats[i] = 0.0f;
      ++bad;
    }
  ASSERT_GT(bad, 0u) << "the fixture should overflow the effect";
  const Result run = Enhance({Str("in.wav"), Str("out.wav"), "--gain", "0"});
  ASSERT_EQ(run.status, 0) << run.err;
  char says[200];
  std::snprintf(says, sizeof says, "enhance: warning: %s: %zu output samples were not finite", Str("out.wav").c_str(),
                bad);
  EXPECT_NE(run.err.find(says), std::string::npos) << says << "\n" << run.err;
  std::snprintf(says, sizeof says, "the first at %.3f s; written as 0", first / 48000.0);
  EXPECT_NE(run.err.find(says), std::string::npos) << says << "\n" << run.err;
  EXPECT_EQ(run.err.find("inf dBFS"), std::string::npos) << run.err;
  ExpectSame(FirstTwo(Read(Path("out.wav"))), want);
}

// Lengths and speeds read as words: "1 frame", and a speed that is not
// rounded to 0.
TEST_F(Levels, SummaryWordsShortFiles) {
  for (std::int64_t frames : {1, 2}) {
    Write(Path("in.wav"), TestSignal(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, frames));
    const Result run = Enhance({Str("in.wav"), Str("out.wav")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find(frames == 1 ? ": 1 frame, " : ": 2 frames, "), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find(" 0x real time"), std::string::npos) << run.err;
  }
}

// A stereo signal of tones at fractions of the rate, every one inside the
// band a resampler keeps.
Sound Tones(int rate, std::int64_t frames) {
  Sound s;
  s.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  s.rate = rate;
  const double pi = 3.14159265358979323846;
  for (std::int64_t j = 0; j < frames; ++j) {
    const double t = static_cast<double>(j) / rate;
    const double a = std::sin(2 * pi * 0.011 * rate * t), b = std::sin(2 * pi * 0.053 * rate * t + 1),
                 c = std::sin(2 * pi * 0.19 * rate * t + 2);
    s.floats.push_back(static_cast<float>(0.2 * a + 0.1 * b + 0.05 * c));
    s.floats.push_back(static_cast<float>(0.2 * a - 0.1 * b + 0.07 * c));
  }
  return s;
}

// Power of (a - b shifted by `lag` frames) over that of a, in dB.
double ErrorDb(const Sound& a, const Sound& b, int lag) {
  double e = 0, p = 0;
  for (std::int64_t j = 2000; j < a.Frames() - 2000; ++j)
    for (int c = 0; c < 2; ++c) {
      const double x = a.floats[static_cast<std::size_t>(2 * j + c)];
      const double d = x - b.floats[static_cast<std::size_t>(2 * (j + lag) + c)];
      e += d * d, p += x * x;
    }
  return 10 * std::log10(e / p);
}

// --resample runs the effect at a designed rate and converts back: bypassed,
// the output has the input's length and lines up with it sample for sample.
// Without it, a rate of no design of its own draws a warning.
TEST_F(Levels, ResampledRenderLinesUpWithItsInput) {
  for (int rate : {96000, 88200, 22050, 8000}) {
    SCOPED_TRACE(rate);
    const Sound in = Tones(rate, rate / 2 + 123);
    Write(Path("in.wav"), in);
    const Result run = Enhance({Str("in.wav"), Str("out.wav"), "--resample", "--bypass"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find(rate > 48000 ? "resampled to 48000 Hz" : "resampled to 32000 Hz"), std::string::npos)
        << run.err;
    const Sound got = Read(Path("out.wav"));
    ASSERT_EQ(got.Frames(), in.Frames());
    EXPECT_EQ(got.rate, rate);
    EXPECT_LT(ErrorDb(in, got, 0), -70);
    EXPECT_GT(ErrorDb(in, got, 1), -40);
    const Result plain = Enhance({Str("in.wav"), Str("out.wav"), "-q"});
    EXPECT_NE(plain.err.find("warning: " + Str("in.wav") + ": the effect is designed for 32000, 44100 and 48000 Hz"),
              std::string::npos)
        << plain.err;
    EXPECT_NE(plain.err.find("--resample"), std::string::npos) << plain.err;
  }
  // A designed rate is left alone, --resample or not.
  Write(Path("in.wav"), Tones(44100, 10000));
  const Result run = Enhance({Str("in.wav"), Str("out.wav"), "-q", "--resample"});
  EXPECT_EQ(run.err, "");
  ExpectSame(FirstTwo(Read(Path("out.wav"))), ReferenceFor(Read(Path("in.wav")), Settings{}));
}


// --match-loudness measures first and trims the input so that OUT's
// integrated loudness (measured here by libebur128 directly) is IN's, in
// every path: integer and float effect, planar, resampled, another preset.
// With --headroom the quieter trim wins and the summary says which: when it
// is the headroom's, OUT peaks where asked and is quieter than IN by the
// difference of the two trims.
TEST_F(Levels, MatchLoudnessMakesTheRenderAsLoudAsItsInput) {
  struct Case {
    int format, rate;
    std::vector<std::string> args;
    const char* reason;  // the summary's, after the trim
    double headroomDb;   // the target peak when the headroom's trim wins, else NaN
  } cases[] = {
      {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, {}, " dB (--match-loudness)", NAN},
      {SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 44100, {"--preset", "4", "--layout", "planar"}, " dB (--match-loudness)", NAN},
      {SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, {"--strength", "300"}, " dB (--match-loudness)", NAN},
      {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 96000, {"--resample"}, " dB (--match-loudness)", NAN},
      {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, {"--headroom", "1"},
       " dB (--match-loudness, quieter than --headroom 1's ", NAN},
      {SF_FORMAT_WAV | SF_FORMAT_PCM_24, 48000, {"--headroom", "20"},
       " dB (--headroom 20, quieter than --match-loudness's ", 20},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.format) + " " + std::to_string(k.rate) + " " + k.reason);
    Sound in = TestSignal(k.format);
    in.rate = k.rate;
    const std::string ext = (k.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC ? "flac" : "wav";
    Write(Path("in." + ext), in);
    std::vector<std::string> args = {Str("in." + ext), Str("out." + ext), "--match-loudness"};
    args.insert(args.end(), k.args.begin(), k.args.end());
    const Result run = Enhance(args);
    ASSERT_EQ(run.status, 0) << run.err;
    const Sound got = Read(Path("out." + ext));
    const double inLufs = IntegratedLufs(in), outLufs = IntegratedLufs(got);
    std::string reason;
    const double trim = SummaryTrim(run.err, &reason);
    EXPECT_LT(trim, -3.0) << run.err;
    EXPECT_EQ(reason.rfind(k.reason, 0), 0u) << run.err;
    char loudness[80];
    std::snprintf(loudness, sizeof loudness, "loudness in %.2f LUFS, out %.2f LUFS", inLufs, outLufs);
    EXPECT_NE(run.err.find(loudness), std::string::npos) << loudness << "\n" << run.err;
    if (std::isnan(k.headroomDb)) {
      EXPECT_NEAR(outLufs, inLufs, 0.1);
    } else {
      const double matchTrim = std::stod(reason.substr(std::strlen(k.reason)));
      EXPECT_LT(trim, matchTrim);
      EXPECT_NEAR(outLufs, inLufs + trim - matchTrim, 0.1);
      EXPECT_NEAR(Dbfs(PeakOf(got)), -k.headroomDb, 0.05);
    }
  }
}

// With bypass switches, the trim holds where the effect runs and the
// bypassed stretches are IN as it is (resampled there and back with
// --resample), so that the two alternate at one loudness.
TEST_F(Levels, MatchLoudnessLeavesBypassedStretchesAsTheyAre) {
  struct Case {
    int rate;
    std::vector<std::string> args;
  } cases[] = {{48000, {}}, {48000, {"--layout", "planar", "--block", "100"}}, {96000, {"--resample"}}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.rate);
    // At 96 kHz tones that the resampler keeps, so that only the trim could
    // change the bypassed stretch's loudness.
    Sound in = k.rate == 48000 ? TestSignal(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 3 * k.rate) : Tones(k.rate, 3 * k.rate);
    Write(Path("in.wav"), in);
    std::vector<std::string> args = {Str("in.wav"), Str("out.wav"), "--match-loudness", "--bypass", "--bypass-at", "1.5"};
    args.insert(args.end(), k.args.begin(), k.args.end());
    const Result run = Enhance(args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_LT(SummaryTrim(run.err), -3.0) << run.err;
    const Sound got = Read(Path("out.wav"));
    // The fade starts at 1.5 s: before it the input, after it the effect,
    // each as loud as the input there.
    const std::int64_t fade = 3 * k.rate / 2, settled = 2 * k.rate;
    if (!in.IsFloat()) {
      EXPECT_TRUE(std::equal(got.ints.begin(), got.ints.begin() + 2 * fade, in.ints.begin()));
    }
    EXPECT_NEAR(IntegratedLufs(got, 0, fade), IntegratedLufs(in, 0, fade), 0.1);
    EXPECT_NEAR(IntegratedLufs(got, settled), IntegratedLufs(in, settled), 0.2);
  }
}

}  // namespace
}  // namespace enhance_test
