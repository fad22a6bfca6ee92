// Running the built `enhance` and reading and writing its files, for the
// tests that drive it from outside.
#ifndef ENHANCE_TESTS_SUPPORT_H
#define ENHANCE_TESTS_SUPPORT_H

#include <sndfile.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace enhance_test {

struct Result {
  int status = -1;  // exit status, or 128 + signal
  std::string out, err;
};

// Runs the executable with `args` and collects its exit status and output.
Result Enhance(const std::vector<std::string>& args);

// The same with standard input and output both pipes: `input` is written to
// the one while the other is read.
Result EnhancePiped(const std::vector<std::string>& args, const std::string& input);

// stderr of a run on a terminal (a pseudo-terminal), which is where the
// progress bars are drawn, its stdout discarded; the run must succeed.
std::string TerminalStderr(std::vector<std::string> args);

// How SignalWhen starts the executable, besides its arguments.
struct Spawned {
  std::string input;             // its standard input, from this file; empty: the caller's
  std::string tmpdir;            // its TMPDIR; empty: the caller's environment as it is
  std::string* err = nullptr;    // receives its stderr; null: discarded
  std::string* out = nullptr;    // receives its stdout; null: discarded
};

// Runs the executable with `args` until `ready` holds (it is asked every
// 5 ms, for 10 s at most), then sends it `signal`; returns its exit status
// as Enhance does.
int SignalWhen(const std::vector<std::string>& args, const std::function<bool()>& ready, int signal = SIGINT,
               const Spawned& how = {});

// A `ready` for SignalWhen: true from `seconds` after this call on.
std::function<bool()> After(double seconds);

// A file's bytes.
std::string Slurp(const std::filesystem::path& path);

// `err` without its warning lines ("enhance: warning: ..."), which --quiet
// keeps.
std::string WithoutWarnings(const std::string& err);

// A sound file in memory: interleaved frames, integer samples at the file's
// own depth (ints) or floats, by `IsFloat()`.
struct Sound {
  int format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  int rate = 48000;
  int channels = 2;
  std::vector<std::int32_t> ints;  // right-justified: a 16-bit sample is -32768..32767
  std::vector<float> floats;
  std::vector<int> channelMap;  // SF_CHANNEL_MAP_..., when the file records one
  bool IsFloat() const;
  int Bits() const;  // 8, 16, 24, 32 for integers; 0 for float
  std::int64_t Frames() const;
};

void Write(const std::filesystem::path& path, const Sound& sound);
Sound Read(const std::filesystem::path& path);
// A sound from bytes in memory, as libsndfile reads them.
Sound ReadBytes(const std::string& bytes);

// Channels `which` of a sound (one may be given twice), as a sound of its
// own with no channel map.
Sound Channels(const Sound& s, const std::vector<int>& which);

// Peak magnitude of channels 0 and 1 relative to full scale.
double PeakOf(const Sound& s);

// Integrated loudness (LUFS) of channels 0 and 1 of frames [from, to) of a
// sound, through libebur128 directly; to < 0 is the end.
double IntegratedLufs(const Sound& s, std::int64_t from = 0, std::int64_t to = -1);

// A stereo test signal at the full range of `format`: tones and noise with
// mid and side content, with a loud stretch that drives the effect beyond
// full scale. `frames` is deliberately not a multiple of the block size.
Sound TestSignal(int format, int channels = 2, std::int64_t frames = 48000 + 4321);

// A fresh directory for one test, removed afterwards.
class TempDir : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::filesystem::path Path(const std::string& name) const { return dir_ / name; }
  std::string Str(const std::string& name) const { return Path(name).string(); }
  // Names in the directory, sorted.
  std::vector<std::string> Listing() const;
  std::filesystem::path dir_;
};

}  // namespace enhance_test

#endif
