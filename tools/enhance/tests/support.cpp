#include "support.h"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ebur128.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace enhance_test {

namespace fs = std::filesystem;

std::string Slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

namespace {

// libsndfile's virtual I/O over bytes in memory.
struct Memory {
  const std::string& bytes;
  sf_count_t at = 0;
  static sf_count_t Length(void* m) { return static_cast<sf_count_t>(static_cast<Memory*>(m)->bytes.size()); }
  static sf_count_t Seek(sf_count_t offset, int whence, void* p) {
    Memory* m = static_cast<Memory*>(p);
    const sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->at : Length(p);
    m->at = std::clamp<sf_count_t>(base + offset, 0, Length(p));
    return m->at;
  }
  static sf_count_t Read(void* data, sf_count_t count, void* p) {
    Memory* m = static_cast<Memory*>(p);
    const sf_count_t n = std::min(count, Length(p) - m->at);
    std::memcpy(data, m->bytes.data() + m->at, static_cast<std::size_t>(n));
    m->at += n;
    return n;
  }
  static sf_count_t Write(const void*, sf_count_t, void*) { return 0; }
  static sf_count_t Tell(void* p) { return static_cast<Memory*>(p)->at; }
};

Sound ReadOpen(SNDFILE* f, const SF_INFO& info) {
  Sound s;
  s.format = info.format;
  s.rate = info.samplerate;
  s.channels = info.channels;
  s.channelMap.resize(static_cast<std::size_t>(info.channels));
  const int mapBytes = static_cast<int>(s.channelMap.size() * sizeof(int));
  if (sf_command(f, SFC_GET_CHANNEL_MAP_INFO, s.channelMap.data(), mapBytes) != SF_TRUE) s.channelMap.clear();
  // A stream written without seeking may not know its length: read to the end.
  std::vector<std::int32_t> ints(4096 * static_cast<std::size_t>(info.channels));
  std::vector<float> floats(ints.size());
  for (;;) {
    const sf_count_t n = s.IsFloat() ? sf_readf_float(f, floats.data(), 4096) : sf_readf_int(f, ints.data(), 4096);
    if (n <= 0) break;
    const std::size_t count = static_cast<std::size_t>(n) * info.channels;
    if (s.IsFloat()) s.floats.insert(s.floats.end(), floats.begin(), floats.begin() + count);
    else s.ints.insert(s.ints.end(), ints.begin(), ints.begin() + count);
  }
  for (auto& w : s.ints) w >>= 32 - s.Bits();
  sf_close(f);
  return s;
}

}  // namespace

Result EnhancePiped(const std::vector<std::string>& args, const std::string& input) {
  const fs::path dir = fs::temp_directory_path() / ("enhance-run-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string err = (dir / "stderr").string();
  int in[2], out[2];
  EXPECT_EQ(pipe(in), 0);
  EXPECT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, in[1]);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<std::string> all = {ENHANCE_EXE};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  Result run;
  pid_t pid;
  const bool started = posix_spawn(&pid, ENHANCE_EXE, &actions, nullptr, argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  std::thread feed([&] {
    signal(SIGPIPE, SIG_IGN);
    for (std::size_t done = 0; done < input.size();) {
      const ssize_t n = write(in[1], input.data() + done, input.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    close(in[1]);
  });
  char buf[1 << 16];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) run.out.append(buf, static_cast<std::size_t>(n));
  close(out[0]);
  feed.join();
  if (started) {
    int status = 0;
    waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  run.err = Slurp(err);
  fs::remove_all(dir);
  return run;
}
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
  if (!s.channelMap.empty()) {
    std::vector<int> map = s.channelMap;
    ASSERT_EQ(sf_command(f, SFC_SET_CHANNEL_MAP_INFO, map.data(), static_cast<int>(map.size() * sizeof(int))), SF_TRUE);
  }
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
  EXPECT_NE(f, nullptr) << path << ": " << sf_strerror(nullptr);
  if (!f) return Sound{};
  const Sound s = ReadOpen(f, info);
  if (info.frames != SF_COUNT_MAX) {
    EXPECT_EQ(s.Frames(), info.frames) << path;
  }
  return s;
}

Sound ReadBytes(const std::string& bytes) {
  Memory m{bytes};
  SF_VIRTUAL_IO io{Memory::Length, Memory::Seek, Memory::Read, Memory::Write, Memory::Tell};
  SF_INFO info{};
  SNDFILE* f = sf_open_virtual(&io, SFM_READ, &info, &m);
  EXPECT_NE(f, nullptr) << sf_strerror(nullptr);
  if (!f) return Sound{};
  return ReadOpen(f, info);
}

Sound Channels(const Sound& s, const std::vector<int>& which) {
  Sound out = s;
  out.channels = static_cast<int>(which.size());
  out.ints.clear();
  out.floats.clear();
  out.channelMap.clear();
  for (std::int64_t j = 0; j < s.Frames(); ++j)
    for (int c : which) {
      const std::size_t i = static_cast<std::size_t>(j * s.channels + c);
      if (s.IsFloat()) out.floats.push_back(s.floats[i]);
      else out.ints.push_back(s.ints[i]);
    }
  return out;
}

double PeakOf(const Sound& s) {
  double peak = 0;
  const double full = s.IsFloat() ? 1.0 : std::ldexp(1.0, s.Bits() - 1);
  for (std::int64_t j = 0; j < s.Frames(); ++j)
    for (int c = 0; c < 2; ++c) {
      const std::size_t i = static_cast<std::size_t>(j * s.channels + c);
      peak = std::max(peak, std::fabs(s.IsFloat() ? s.floats[i] : s.ints[i] / full));
    }
  return peak;
}

double IntegratedLufs(const Sound& s, std::int64_t from, std::int64_t to) {
  if (to < 0) to = s.Frames();
  ebur128_state* meter = ebur128_init(2, static_cast<unsigned long>(s.rate), EBUR128_MODE_I);
  EXPECT_NE(meter, nullptr);
  const double full = s.IsFloat() ? 1.0 : std::ldexp(1.0, s.Bits() - 1);
  std::vector<double> frames;
  for (std::int64_t j = from; j < to; ++j)
    for (int c = 0; c < 2; ++c) {
      const std::size_t i = static_cast<std::size_t>(j * s.channels + c);
      frames.push_back(s.IsFloat() ? s.floats[i] : s.ints[i] / full);
    }
  EXPECT_EQ(ebur128_add_frames_double(meter, frames.data(), frames.size() / 2), EBUR128_SUCCESS);
  double lufs = 0;
  EXPECT_EQ(ebur128_loudness_global(meter, &lufs), EBUR128_SUCCESS);
  ebur128_destroy(&meter);
  return lufs;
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

std::string TerminalStderr(std::vector<std::string> args) {
  int master = -1, slave = -1;
  EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, slave, 2);
  posix_spawn_file_actions_addclose(&actions, master);
  args.insert(args.begin(), ENHANCE_EXE);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  EXPECT_EQ(posix_spawn(&pid, ENHANCE_EXE, &actions, nullptr, argv.data(), nullptr), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(slave);
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
  close(master);
  return text;
}

void TempDir::SetUp() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "-" + info->name();
  std::replace(name.begin(), name.end(), '/', '-');
  dir_ = fs::temp_directory_path() / ("enhance-test-" + std::to_string(getpid())) / name;
  fs::remove_all(dir_);
  fs::create_directories(dir_);
}

void TempDir::TearDown() {
  fs::remove_all(dir_);
  // The run's directory goes with its last test: removing one that is not
  // yet empty fails and leaves it.
  std::error_code notEmpty;
  fs::remove(dir_.parent_path(), notEmpty);
}

std::vector<std::string> TempDir::Listing() const {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::function<bool()> After(double seconds) {
  const auto due = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  return [due] { return std::chrono::steady_clock::now() >= due; };
}

int SignalWhen(const std::vector<std::string>& args, const std::function<bool()>& ready, int signal,
               const Spawned& how) {
  std::vector<std::string> all = {ENHANCE_EXE};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (how.tmpdir.empty() || std::strncmp(*e, "TMPDIR=", 7) != 0) env.push_back(*e);
  if (!how.tmpdir.empty()) env.push_back("TMPDIR=" + how.tmpdir);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const fs::path errFile = fs::temp_directory_path() / ("enhance-signal-" + std::to_string(getpid())),
                 outFile = fs::temp_directory_path() / ("enhance-signal-out-" + std::to_string(getpid()));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!how.input.empty()) posix_spawn_file_actions_addopen(&actions, 0, how.input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, how.out ? outFile.c_str() : "/dev/null",
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, how.err ? errFile.c_str() : "/dev/null",
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid;
  const bool started = posix_spawn(&pid, ENHANCE_EXE, &actions, nullptr, argv.data(), envp.data()) == 0;
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_TRUE(started);
  if (!started) return -1;
  bool due = false;
  for (int i = 0; i < 2000 && !due; ++i) {
    due = ready();
    if (!due) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(due) << "the moment to send the signal never came";
  kill(pid, signal);
  int status = 0;
  waitpid(pid, &status, 0);
  if (how.err) {
    *how.err = Slurp(errFile);
    fs::remove(errFile);
  }
  if (how.out) {
    *how.out = Slurp(outFile);
    fs::remove(outFile);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace enhance_test
