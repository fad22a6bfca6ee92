#include "support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

extern char** environ;

namespace enhance_test {

namespace fs = std::filesystem;

namespace {

std::string Slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

}  // namespace

Result Enhance(const std::vector<std::string>& args) {
  const fs::path dir = fs::temp_directory_path() / ("enhance-run-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string out = (dir / "stdout").string(), err = (dir / "stderr").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<std::string> all = {ENHANCE_EXE};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  Result run;
  pid_t pid;
  if (posix_spawn(&pid, ENHANCE_EXE, &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  run.out = Slurp(out);
  run.err = Slurp(err);
  fs::remove_all(dir);
  return run;
}

std::string WithoutWarnings(const std::string& err) {
  std::string kept, line;
  std::stringstream lines(err);
  while (std::getline(lines, line))
    if (line.rfind("enhance: warning: ", 0) != 0) kept += line + "\n";
  return kept;
}

bool Sound::IsFloat() const { return Bits() == 0; }

int Sound::Bits() const {
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
      return 8;
    case SF_FORMAT_PCM_16:
      return 16;
    case SF_FORMAT_PCM_24:
      return 24;
    case SF_FORMAT_PCM_32:
      return 32;
    default:
      return 0;
  }
}

std::int64_t Sound::Frames() const {
  return static_cast<std::int64_t>((IsFloat() ? floats.size() : ints.size()) / channels);
}

void Write(const fs::path& path, const Sound& s) {
  SF_INFO info{};
  info.samplerate = s.rate;
  info.channels = s.channels;
  info.format = s.format;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr) << path << ": " << sf_strerror(nullptr);
  if (s.IsFloat()) {
    EXPECT_EQ(sf_writef_float(f, s.floats.data(), s.Frames()), s.Frames());
  } else {
    std::vector<std::int32_t> words(s.ints.size());
    for (std::size_t i = 0; i < words.size(); ++i)
      words[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(s.ints[i]) << (32 - s.Bits()));
    EXPECT_EQ(sf_writef_int(f, words.data(), s.Frames()), s.Frames());
  }
  EXPECT_EQ(sf_close(f), 0);
}

Sound Read(const fs::path& path) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  Sound s;
  EXPECT_NE(f, nullptr) << path << ": " << sf_strerror(nullptr);
  if (!f) return s;
  s.format = info.format;
  s.rate = info.samplerate;
  s.channels = info.channels;
  const std::size_t n = static_cast<std::size_t>(info.frames) * info.channels;
  if (s.IsFloat()) {
    s.floats.resize(n);
    EXPECT_EQ(sf_readf_float(f, s.floats.data(), info.frames), info.frames);
  } else {
    s.ints.resize(n);
    EXPECT_EQ(sf_readf_int(f, s.ints.data(), info.frames), info.frames);
    for (auto& w : s.ints) w >>= 32 - s.Bits();
  }
  sf_close(f);
  return s;
}

Sound TestSignal(int format, int channels, std::int64_t frames) {
  Sound s;
  s.format = format;
  s.channels = channels;
  const double pi = 3.14159265358979323846;
  std::uint32_t seed = 12345;
  auto noise = [&] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<double>(seed >> 8) / 8388608.0 - 1.0;
  };
  const int bits = s.Bits();
  const double full = bits ? std::ldexp(1.0, bits - 1) : 1.0;
  for (std::int64_t j = 0; j < frames; ++j) {
    const double t = static_cast<double>(j) / s.rate;
    // Quiet at first, then loud enough from 0.6 s on for the effect to
    // exceed full scale.
    const double level = t < 0.6 ? 0.1 : 0.9;
    const double mid = 0.5 * std::sin(2 * pi * 440 * t) + 0.2 * noise();
    const double side = 0.4 * std::sin(2 * pi * 700 * t) + 0.1 * noise();
    for (int c = 0; c < channels; ++c) {
      double x = c == 0 ? mid + side : c == 1 ? mid - side : 0.3 * noise();
      x *= level * (c < 2 ? 0.5 : 1.0);
      if (bits) s.ints.push_back(static_cast<std::int32_t>(std::lround(x * (full - 1))));
      else s.floats.push_back(static_cast<float>(x));
    }
  }
  return s;
}

void TempDir::SetUp() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "-" + info->name();
  std::replace(name.begin(), name.end(), '/', '-');
  dir_ = fs::temp_directory_path() / ("enhance-test-" + std::to_string(getpid())) / name;
  fs::remove_all(dir_);
  fs::create_directories(dir_);
}

void TempDir::TearDown() { fs::remove_all(dir_); }

std::vector<std::string> TempDir::Listing() const {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace enhance_test
