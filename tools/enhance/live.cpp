// `enhance live`: the filter runs as a PipeWire client process of its own
// (`pipewire -c live-filter.conf`, the filter-chain module with the plugin)
// beside the user's daemon, so that starting and stopping it restarts
// nothing else. With a systemd user session it is the user unit
// msenhancer-live.service, which starts with pipewire.service whenever
// live-filter.conf exists: the file is the on/off switch that outlives a
// log-out, and no per-user enablement link is left to dangle when the
// package goes. Without one it is a background process, found again through
// a pid file checked against /proc/PID/cmdline.
#include "commands.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "failure.h"
#include "help_format.h"
#include "live_follow.h"
#include "live_meter.h"
#include "live_pipewire.h"
#include "live_runtime.h"
#include "live_settings.h"
#include "render_cli.h"

extern char** environ;

namespace enhance {

namespace {

constexpr const char* kUnit = "msenhancer-live.service";
constexpr const char* kCurrentSink = "default.audio.sink";
constexpr const char* kConfiguredSinkKey = "default.configured.audio.sink";

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::string Home() {
  const std::string home = Environment("HOME");
  if (home.empty()) throw Failure("live", "HOME is not set");
  return home;
}

// A directory under an XDG base directory, or under HOME when it is unset.
std::string XdgDirectory(const char* variable, const char* underHome) {
  const std::string base = Environment(variable);
  return (base.empty() || base[0] != '/' ? Home() + "/" + underHome : base) + "/msenhancer";
}

struct Paths {
  std::string configDir = XdgDirectory("XDG_CONFIG_HOME", ".config");
  std::string settings = configDir + "/live.conf";
  std::string filter = configDir + "/live-filter.conf";
  std::string stateDir = XdgDirectory("XDG_STATE_HOME", ".local/state");
  std::string state = StatePath();  // the outputs `live on` found
  RunDirectory run{RunPath()};  // live.pid and live.log

  static std::string StatePath() { return XdgDirectory("XDG_STATE_HOME", ".local/state") + "/live-outputs"; }
  static std::string RunPath() {
    const std::string run = Environment("XDG_RUNTIME_DIR");
    if (run.empty())
      throw Failure("live", "XDG_RUNTIME_DIR is not set, so PipeWire cannot be reached: run this in the "
                            "desktop session (or set XDG_RUNTIME_DIR as it sets it)");
    return run + "/msenhancer";
  }
};

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Creates `path` with `mode`, and the directories above it as mkdir -p.
void MakeDirectory(const std::string& path, mode_t mode) {
  for (std::size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
    const std::string part = path.substr(0, end);
    if (mkdir(part.c_str(), end == std::string::npos ? mode : 0755) != 0 && errno != EEXIST)
      throw Failure(part, std::string("cannot create the directory: ") + std::strerror(errno));
    if (end == std::string::npos) return;
  }
}

std::optional<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (errno == ENOENT) return std::nullopt;
    throw Failure(path, std::string("cannot read: ") + std::strerror(errno));
  }
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void Remove(const std::string& path) {
  if (unlink(path.c_str()) != 0 && errno != ENOENT)
    throw Failure(path, std::string("cannot remove: ") + std::strerror(errno));
}

// The saved settings, or the defaults when there are none yet.
LiveSettings LoadSettings(const Paths& p) {
  const auto text = ReadFile(p.settings);
  return text ? ParseLiveSettings(*text, p.settings) : LiveSettings{};
}

// What `live on` found: the output the user had chosen (empty when
// WirePlumber picked it), to be chosen again by `live off`, and the one the
// filter plays into.
struct Outputs {
  std::string previous, target;
};

Outputs LoadOutputs(const Paths& p) {
  Outputs o;
  const auto text = ReadFile(p.state);
  if (!text) return o;
  std::istringstream in(*text);
  std::getline(in, o.previous);
  std::getline(in, o.target);
  return o;
}

// Runs a program to its end; its standard output into `out` when given,
// its errors to /dev/null. Returns its exit status, or -1 when it could not
// run.
int Run(const std::vector<std::string>& args, std::string* out = nullptr) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipeFds[1]);
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) text.append(buffer, static_cast<std::size_t>(n));
  close(pipeFds[0]);
  if (spawned != 0) return -1;
  int status;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  if (out) *out = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string LastLines(const std::string& text, std::size_t count) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::string last;
  for (std::size_t i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); ++i)
    last += (last.empty() ? "" : " / ") + lines[i];
  return last.empty() ? "it said nothing" : last;
}

// This program, to run again: a copy replaced since it started (a package
// upgrade) by its new one.
std::string SelfPath() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) throw Failure("/proc/self/exe", std::string("cannot read: ") + std::strerror(errno));
  std::string self(path, static_cast<std::size_t>(n));
  const std::string deleted = " (deleted)";
  if (self.size() > deleted.size() && self.compare(self.size() - deleted.size(), deleted.size(), deleted) == 0)
    self.resize(self.size() - deleted.size());
  return self;
}

std::string ExitText(int status) {
  if (WIFSIGNALED(status)) return std::string("killed by signal ") + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(WEXITSTATUS(status));
}

// The background process that stands in for the user unit: runs the filter
// process (`enhance live filter CONFIG`) and, as the unit's
// Restart=on-failure does, runs it again whenever it fails (it ends when
// PipeWire stops or restarts, or on a kill), after 0.1 s, doubled each time
// up to 5 s (0.1 s again after a run of 10 s), so it is back soon after
// PipeWire is. It ends, the filter first, on SIGTERM or SIGINT; and when
// the filter ends cleanly, when CONFIG is gone (the effect switched off),
// or when the first run could not start (`enhance live on` reports that).
// The filter gets SIGTERM should this process be killed.
int Supervise(const std::string& config) {
  sigset_t signals, previous;
  sigemptyset(&signals);
  for (int sig : {SIGCHLD, SIGTERM, SIGINT, SIGHUP}) sigaddset(&signals, sig);
  sigprocmask(SIG_BLOCK, &signals, &previous);
  const std::string self = SelfPath();
  const pid_t supervisor = getpid();
  const auto stopAsked = [](int sig) { return sig == SIGTERM || sig == SIGINT; };
  constexpr auto kFirstDelay = std::chrono::milliseconds(100), kLongestDelay = std::chrono::milliseconds(5000);
  auto delay = kFirstDelay;
  for (bool first = true;; first = false) {
    const auto started = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child < 0) throw Failure("live supervise", std::string("cannot start the filter: ") + std::strerror(errno));
    if (child == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (getppid() != supervisor) _exit(1);
      sigprocmask(SIG_SETMASK, &previous, nullptr);
      execl(self.c_str(), self.c_str(), "live", "filter", config.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    for (;;) {
      siginfo_t info;
      const int sig = sigwaitinfo(&signals, &info);
      if (stopAsked(sig)) {
        kill(child, SIGTERM);
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        return kExitOk;
      }
      if (sig == SIGCHLD && waitpid(child, &status, WNOHANG) == child) break;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return kExitOk;
    if (first && WIFEXITED(status) && WEXITSTATUS(status) == 2) return kExitFailure;
    if (!Exists(config)) return kExitOk;
    if (std::chrono::steady_clock::now() - started >= std::chrono::seconds(10)) delay = kFirstDelay;
    std::fprintf(stderr, "enhance live: the filter ended (%s); starting it again in %.1f s\n", ExitText(status).c_str(),
                 std::chrono::duration<double>(delay).count());
    const auto until = std::chrono::steady_clock::now() + delay;
    for (auto left = delay; left.count() > 0;
         left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now())) {
      const timespec timeout{static_cast<time_t>(left.count() / 1000), static_cast<long>(left.count() % 1000) * 1000000};
      siginfo_t info;
      const int sig = sigtimedwait(&signals, &info, &timeout);
      if (stopAsked(sig)) return kExitOk;
      if (sig < 0 && errno == EAGAIN) break;
    }
    delay = std::min(delay * 2, kLongestDelay);
  }
}

// The filter process: the user unit where systemd runs the user's session
// and has the unit, else a background process of our own.
class Filter {
 public:
  explicit Filter(const Paths& p) : p_(p) {
    std::string state;
    systemd_ = Run({"systemctl", "--user", "show", "--property=LoadState", "--value", kUnit}, &state) == 0 &&
               state == "loaded\n";
    // Without systemd the unit cannot run; with it and no unit (a build
    // run in place), the background process stands in.
    sessionWithoutUnit_ = !systemd_ && Run({"systemctl", "--user", "show", "--property=Version"}) == 0;
  }

  bool Systemd() const { return systemd_; }
  bool SessionWithoutUnit() const { return sessionWithoutUnit_; }

  bool Running() const {
    if (systemd_) return Run({"systemctl", "--user", "--quiet", "is-active", kUnit}) == 0;
    return Pid() > 0;
  }

  std::string Describe() const {
    if (systemd_) return std::string("the user unit ") + kUnit;
    const pid_t pid = Pid();
    return "process " + (pid > 0 ? std::to_string(pid) : std::string("?")) + " (`enhance live supervise " +
           p_.filter + "`)";
  }

  // What the filter said or did last, for a sink that is missing.
  std::string Trouble() const {
    if (systemd_) {
      std::string state;
      Run({"systemctl", "--user", "show", "--property=ActiveState,SubState,Result", kUnit}, &state);
      for (auto& c : state)
        if (c == '\n') c = ' ';
      return "the unit's " + (state.empty() ? std::string("state is unknown") : state) + "(see `journalctl --user -u " +
             kUnit + "`)";
    }
    return "its log says: " + LastLines(p_.run.Read("live.log").value_or(""), 2);
  }

  void Start() {
    if (systemd_) {
      if (Run({"systemctl", "--user", "start", kUnit}) != 0)
        throw Failure(kUnit, "did not start: see `systemctl --user status " + std::string(kUnit) + "`");
      return;
    }
    const std::string self = SelfPath();
    const int log = p_.run.Create("live.log");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, log, 1);
    posix_spawn_file_actions_adddup2(&actions, log, 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A session of its own: the terminal's hang-up or ^C does not reach it.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    const std::vector<std::string> args = {self, "live", "supervise", p_.filter};
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    const int e = posix_spawn(&pid, self.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(log);
    if (e != 0) throw Failure(self, std::string("cannot run: ") + std::strerror(e));
    started_ = pid;
    p_.run.Write("live.pid", std::to_string(pid) + "\n");
  }

  // While the process just started is still starting: false, with what it
  // said, once it has stopped.
  bool Alive(std::string& why) {
    if (systemd_) {
      std::string state;
      Run({"systemctl", "--user", "show", "--property=ActiveState", "--value", kUnit}, &state);
      if (state == "active\n" || state == "activating\n") return true;
      why = "see `journalctl --user -u " + std::string(kUnit) + "`";
      return false;
    }
    int status;
    if (started_ > 0 && waitpid(started_, &status, WNOHANG) == 0) return true;
    why = LastLines(p_.run.Read("live.log").value_or(""), 4);
    p_.run.Remove("live.pid");
    return false;
  }

  void Stop() {
    if (systemd_) {
      if (Run({"systemctl", "--user", "stop", kUnit}) != 0)
        throw Failure(kUnit, "did not stop: see `systemctl --user status " + std::string(kUnit) + "`");
      return;
    }
    const pid_t pid = Pid();
    if (pid > 0) {
      kill(pid, SIGTERM);
      kill(pid, SIGCONT);  // a stopped process gets to its SIGTERM
      for (int i = 0; i < 50 && Pid() == pid; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (Pid() == pid) kill(pid, SIGKILL);
      for (int i = 0; i < 50 && Pid() == pid; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    p_.run.Remove("live.pid");
  }

 private:
  // The process the pid file names, if it is ours and running: its command
  // line is ours (a pid used again by another program is not) and it is no
  // zombie.
  pid_t Pid() const {
    const auto text = p_.run.Read("live.pid");
    if (!text) return 0;
    const long pid = std::strtol(text->c_str(), nullptr, 10);
    if (pid <= 0) return 0;
    const auto cmdline = ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
    const auto stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    if (!cmdline || !stat) return 0;
    const auto state = stat->rfind(") ");
    if (state == std::string::npos || stat->compare(state + 2, 1, "Z") == 0) return 0;
    std::vector<std::string> args;
    std::istringstream in(*cmdline);
    for (std::string a; std::getline(in, a, '\0');) args.push_back(a);
    if (args.size() != 4 || args[1] != "live" || args[2] != "supervise" || args[3] != p_.filter) return 0;
    return static_cast<pid_t>(pid);
  }

  const Paths& p_;
  bool systemd_ = false, sessionWithoutUnit_ = false;
  pid_t started_ = 0;
};

// The directories the filter's LV2 host looks in: LV2_PATH, else its own
// list.
std::vector<std::string> Lv2Directories(const std::string& lv2Path) {
  std::vector<std::string> dirs;
  std::istringstream in(lv2Path.empty() ? ENHANCE_LV2_DEFAULT_PATH : lv2Path);
  for (std::string dir; std::getline(in, dir, ':');) {
    if (dir.rfind("~/", 0) == 0) dir = Home() + dir.substr(1);
    if (!dir.empty()) dirs.push_back(dir);
  }
  return dirs;
}

// A bundle in `dirs` whose manifest names the plugin, or empty.
std::string FindBundle(const std::vector<std::string>& dirs) {
  for (const auto& dir : dirs) {
    DIR* d = opendir(dir.c_str());
    if (!d) continue;
    std::string found;
    while (const dirent* entry = readdir(d)) {
      const std::string bundle = dir + "/" + entry->d_name;
      if (entry->d_name[0] == '.') continue;
      const auto manifest = ReadFile(bundle + "/manifest.ttl");
      if (manifest && manifest->find("urn:msenhancer:lv2") != std::string::npos) {
        found = bundle;
        break;
      }
    }
    closedir(d);
    if (!found.empty()) return found;
  }
  return "";
}

// The file the bundle's manifest names as the plugin's binary (lv2:binary
// <msenhancer.so>), or empty.
std::string BinaryOf(const std::string& bundle) {
  const auto manifest = ReadFile(bundle + "/manifest.ttl");
  if (!manifest) return "";
  const std::string key = "lv2:binary <";
  const auto at = manifest->find(key);
  if (at == std::string::npos) return "";
  const auto end = manifest->find('>', at + key.size());
  if (end == std::string::npos) return "";
  const std::string name = manifest->substr(at + key.size(), end - at - key.size());
  if (name.empty() || name.find('/') != std::string::npos) return "";
  return bundle + "/" + name;
}

std::string Join(const std::vector<std::string>& dirs) {
  std::string text;
  for (const auto& d : dirs) text += (text.empty() ? "" : ", ") + d;
  return text;
}

// Refuses to start a filter that would not find the plugin.
void CheckPlugin(const Filter& filter) {
  const std::string lv2Path = Environment("LV2_PATH");
  const auto dirs = Lv2Directories(lv2Path);
  const std::string bundle = FindBundle(dirs);
  if (!bundle.empty()) {
    // The filter-chain loads the plugin's binary only when a stream first
    // plays, too late to say so here: a bundle without it is refused now.
    const std::string binary = BinaryOf(bundle);
    if (binary.empty() || access(binary.c_str(), R_OK) != 0)
      throw Failure("live on", "the LV2 bundle " + bundle + " has no plugin binary" +
                                   (binary.empty() ? "" : " (" + binary + ")") +
                                   ": install the package msenhancer-lv2 again, or copy the whole bundle");
  }
  if (bundle.empty())
    throw Failure("live on", "the LV2 plugin urn:msenhancer:lv2 is not where PipeWire looks (" +
                                 (lv2Path.empty() ? "" : std::string("LV2_PATH: ")) + Join(dirs) + "): " +
                                 (lv2Path.empty() ? "install the package msenhancer-lv2, or copy the bundle "
                                                    "msenhancer.lv2 to ~/.lv2"
                                                  : "copy the bundle msenhancer.lv2 there, or add its folder to "
                                                    "LV2_PATH (the package msenhancer-lv2 installs it in /usr/lib/lv2)"));
  if (!filter.Systemd() || lv2Path.empty()) return;
  // The user unit runs with the service manager's environment, not this
  // shell's.
  std::string environment;
  Run({"systemctl", "--user", "show-environment"}, &environment);
  std::string managers;
  std::istringstream lines(environment);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("LV2_PATH=", 0) == 0) managers = line.substr(9);
  if (FindBundle(Lv2Directories(managers)).empty())
    throw Failure("live on", "the plugin is found only through this shell's LV2_PATH, which " + std::string(kUnit) +
                                 " does not see: run `systemctl --user import-environment LV2_PATH`, or copy the "
                                 "bundle to ~/.lv2");
}

void CheckSessionManager(const PipeWire& pw) {
  if (!pw.HasDefaultMetadata())
    throw Failure("live", "PipeWire runs but no session manager keeps its default output (WirePlumber is not "
                          "running): start it with `systemctl --user start wireplumber`, or install the package "
                          "wireplumber");
}

// WirePlumber's saved default outputs, if it saves them.
std::optional<std::string> WirePlumberState() {
  const std::string state = Environment("XDG_STATE_HOME");
  return ReadFile((state.empty() || state[0] != '/' ? Home() + "/.local/state" : state) + "/wireplumber/default-nodes");
}

// Whether WirePlumber's saved state names `sink` as the chosen output.
bool WirePlumberRemembers(const std::string& sink) {
  const auto text = WirePlumberState();
  return text && ("\n" + *text + "\n").find(std::string("\n") + kConfiguredSinkKey + "=" + sink + "\n") !=
                     std::string::npos;
}

// The user's PipeWire, or nothing where it does not run.
std::unique_ptr<PipeWire> Connect() {
  try {
    return std::make_unique<PipeWire>();
  } catch (const Failure&) {
    return nullptr;
  }
}

// Why the effect's sink is missing while the effect is on.
std::string NotWorking(const Filter& filter, bool running, bool pipewire) {
  if (!pipewire)
    return std::string("PipeWire is not running; ") +
           (filter.Systemd() ? "the filter starts with it" : running ? "the filter starts again once it is back"
                                                                     : "once it is, `enhance live on` starts the filter");
  if (running)
    return std::string("its sink ") + kLiveSinkName + " is missing while " + filter.Describe() + " runs (" +
           filter.Trouble() + "); `enhance live on` starts it afresh";
  return "the filter is not running (" + filter.Trouble() + "); `enhance live on` starts it again";
}

// Polls `done` every 0.1 s for up to `seconds`.
template <typename Done>
bool WaitFor(double seconds, Done done) {
  for (int i = 0; i < seconds * 10; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return done();
}

// The ports a command line gives; those not given stay as they are.
struct GivenPorts {
  std::optional<int> preset, strength;
  std::optional<double> inputGain;
  std::optional<bool> enabled;

  bool Any() const { return preset || strength || inputGain || enabled; }
  void ApplyTo(LiveSettings& s) const {
    if (enabled) s.enabled = *enabled;
    if (preset) s.preset = *preset;
    if (strength) s.strength = *strength;
    if (inputGain) s.inputGainDb = *inputGain;
  }
  // In the order the filter takes them best: the preset, which restarts
  // the filters, last.
  Controls ToControls() const {
    Controls c;
    if (enabled) c.emplace_back("mse:enabled", *enabled ? 1.0f : 0.0f);
    if (strength) c.emplace_back("mse:strength", static_cast<float>(*strength));
    if (inputGain) c.emplace_back("mse:input_gain", static_cast<float>(*inputGain));
    if (preset) c.emplace_back("mse:preset", static_cast<float>(*preset));
    return c;
  }
};

void AddPortOptions(CLI::App& app, GivenPorts& g) {
  app.add_option("--preset", g.preset, "preset 0 to 4")->check(CLI::Range(0, 4));
  app.add_option("--strength", g.strength, "1 to 100 %; 0 keeps the preset's own")->check(CLI::Range(0, 100));
  app.add_option("--input-gain", g.inputGain, "dB before the effect, -30 to 6")->check(CLI::Range(-30.0, 6.0));
}

std::string SettingsSummary(const LiveSettings& s) {
  return std::string(s.enabled ? "enabled" : "bypassed") + ", preset " + std::to_string(s.preset) + ", strength " +
         std::to_string(s.strength) + ", input gain " + FormatGain(s.inputGainDb) + " dB" +
         (s.ratePin ? ", at 48000 Hz" : "");
}

std::string ControlsText(const Controls& controls) {
  std::string text;
  for (const auto& [name, value] : controls)
    text += (text.empty() ? "" : ", ") + name.substr(4) + " " + FormatNumber(value);
  return text;
}

// The filter starts with the settings of the device it plays into.
void SaveFiles(const Paths& p, const LiveSettings& s, const Outputs& o, bool settings, const std::string& description) {
  MakeDirectory(p.configDir, 0755);
  if (settings) WriteFileAtomically(p.settings, LiveSettingsText(s));
  WriteFileAtomically(p.filter, LiveFilterConfig(SettingsFor(s, o.target, description), o.target));
}

std::string DescriptionOf(const PipeWire& pw, const std::string& name) {
  for (const auto& sink : pw.Sinks())
    if (sink.name == name) return sink.description;
  return "";
}

int On(const Paths& p, const GivenPorts& given, std::optional<bool> ratePin) {
  LiveSettings s = LoadSettings(p);
  given.ApplyTo(s);
  if (ratePin) s.ratePin = *ratePin;
  PipeWire pw;
  CheckSessionManager(pw);
  Filter filter(p);
  // On is the effect's sink there, not a process alone: one cut off from
  // PipeWire, or waiting to start again, is started afresh.
  if (filter.Running()) {
    if (pw.FindNode(kLiveSinkName)) {
      std::printf("enhance live: already on (%s): nothing changed%s\n", filter.Describe().c_str(),
                  given.Any() || ratePin ? "; `enhance live set` changes the ports" : "");
      return kExitOk;
    }
    std::printf("enhance live: %s runs, but the effect's sink %s is missing (%s): starting it again\n",
                filter.Describe().c_str(), kLiveSinkName, filter.Trouble().c_str());
    filter.Stop();
    pw.Refresh();
  }
  if (pw.FindNode(kLiveSinkName))
    throw Failure("live on", std::string("PipeWire has a node named ") + kLiveSinkName +
                                 " already, which `enhance live on` did not start: stop the program that made it");
  CheckPlugin(filter);

  Outputs o;
  o.previous = pw.DefaultSink(kConfiguredSinkKey);
  // The effect chosen still (its filter started afresh): the output chosen
  // before it, as the last `on` found it.
  if (o.previous == kLiveSinkName) o.previous = LoadOutputs(p).previous;
  o.target = !o.previous.empty() && pw.FindNode(o.previous) ? o.previous : pw.DefaultSink(kCurrentSink);
  if (o.target == kLiveSinkName) o.target.clear();
  MakeDirectory(p.stateDir, 0700);
  WriteFileAtomically(p.state, o.previous + "\n" + o.target + "\n");
  SaveFiles(p, s, o, given.Any() || ratePin || !Exists(p.settings), DescriptionOf(pw, o.target));

  filter.Start();
  std::string why;
  const bool appeared = WaitFor(10, [&] {
    pw.Refresh();
    return pw.FindNode(kLiveSinkName) || !filter.Alive(why);
  }) && pw.FindNode(kLiveSinkName);
  if (!appeared) {
    if (why.empty()) {
      filter.Stop();
      why = "its sink did not appear within 10 s";
    }
    Remove(p.filter);
    throw Failure("live on", "the filter stopped at once: " + why);
  }
  pw.SetConfiguredSink(kLiveSinkName);
  const bool isDefault = WaitFor(5, [&] {
    pw.Refresh();
    return pw.DefaultSink(kCurrentSink) == kLiveSinkName;
  });
  // Saved by WirePlumber, so that the effect is the default again after a
  // PipeWire restart (where it saves its state at all).
  if (isDefault && WirePlumberState()) WaitFor(3, [&] { return WirePlumberRemembers(kLiveSinkName); });
  std::printf("enhance live: on: \"%s\" (%s) %s, playing into %s\n", kLiveDescription, kLiveSinkName,
              isDefault ? "is the default output" : "is running, but WirePlumber did not make it the default output",
              o.target.empty() ? "the output WirePlumber picks" : o.target.c_str());
  std::string matched;
  const LiveSettings inForce = SettingsFor(s, o.target, DescriptionOf(pw, o.target), &matched);
  std::printf("  ports: %s (%s in %s)\n", SettingsSummary(inForce).c_str(),
              matched.empty() ? "the default settings" : ("the settings of the device " + matched).c_str(),
              p.settings.c_str());
  std::printf("  the filter: %s, %s\n", filter.Describe().c_str(),
              filter.Systemd()            ? "back after log-in until `enhance live off`"
              : filter.SessionWithoutUnit() ? "not back after log-in: msenhancer-live.service is not installed"
                                            : "not back after log-in: no systemd user session");
  std::printf("  programs playing to the default output move to it\n");
  return kExitOk;
}

// `device`: the ports given are that device's own; else the default ones.
int Set(const Paths& p, const GivenPorts& given, const std::optional<std::string>& device) {
  if (!given.Any())
    throw Failure("live set", "nothing to set: give --preset, --strength, --input-gain, --bypass or --no-bypass",
                  kExitUsage);
  LiveSettings s = LoadSettings(p);
  if (device) {
    auto entry = std::find_if(s.devices.begin(), s.devices.end(),
                              [&](const DeviceSettings& d) { return d.device == *device; });
    if (entry == s.devices.end()) entry = s.devices.insert(s.devices.end(), DeviceSettings{*device, {}, {}, {}, {}});
    if (given.enabled) entry->enabled = given.enabled;
    if (given.preset) entry->preset = given.preset;
    if (given.strength) entry->strength = given.strength;
    if (given.inputGain) entry->inputGainDb = given.inputGain;
  } else {
    given.ApplyTo(s);
  }
  MakeDirectory(p.configDir, 0755);
  WriteFileAtomically(p.settings, LiveSettingsText(s));
  const std::string saved = device ? "the settings of the device " + *device : SettingsSummary(s);
  if (Exists(p.filter)) SaveFiles(p, s, LoadOutputs(p), false, "");
  Filter filter(p);
  const bool running = filter.Running();
  if (!running && !Exists(p.filter)) {
    std::printf("enhance live: saved in %s (%s); the effect is off: `enhance live on` starts it with them\n",
                p.settings.c_str(), saved.c_str());
    return kExitOk;
  }
  const auto pw = Connect();
  const auto node = pw ? pw->FindNode(kLiveSinkName) : std::nullopt;
  if (!node)
    throw Failure("live set", "saved in " + p.settings + ", but the effect is not working: " +
                                  NotWorking(filter, running, pw != nullptr));
  // The settings of the device the filter plays into.
  const std::string current = pw->PlaysInto(kLiveOutputName);
  std::string matched;
  const LiveSettings inForce = SettingsFor(s, current, DescriptionOf(*pw, current), &matched);
  Outputs o = LoadOutputs(p);
  if (!current.empty()) o.target = current;
  SaveFiles(p, s, o, false, DescriptionOf(*pw, current));
  pw->WriteControls(*node, ControlsToWrite(inForce, pw->ReadControls(*node, "mse:")));
  std::printf("enhance live: set %s (%s); in force now on %s with %s (%s), saved in %s\n",
              ControlsText(given.ToControls()).c_str(), saved.c_str(),
              current.empty() ? "no device" : current.c_str(),
              matched.empty() ? "the default settings" : ("the settings of the device " + matched).c_str(),
              ControlsText(pw->ReadControls(*node, "mse:")).c_str(), p.settings.c_str());
  return kExitOk;
}

// The bypass switched under the fade, for a keyboard shortcut: the switch
// in force on the device played into, saved where it came from (that
// device's settings when they give it, else the default ones).
int Toggle(const Paths& p) {
  LiveSettings s = LoadSettings(p);
  const auto pw = Connect();
  const auto node = pw ? pw->FindNode(kLiveSinkName) : std::nullopt;
  if (!node) {
    const Filter filter(p);
    const bool running = filter.Running();
    if (!running && !Exists(p.filter)) throw Failure("live toggle", "the effect is off: `enhance live on` starts it");
    throw Failure("live toggle", "the effect is not working: " + NotWorking(filter, running, pw != nullptr));
  }
  bool enabled = true;
  for (const auto& [name, value] : pw->ReadControls(*node, "mse:enabled"))
    if (name == "mse:enabled") enabled = value > 0.5f;
  const std::string current = pw->PlaysInto(kLiveOutputName);
  std::string matched;
  SettingsFor(s, current, DescriptionOf(*pw, current), &matched);
  auto entry = std::find_if(s.devices.begin(), s.devices.end(), [&](const DeviceSettings& d) {
    return d.device == matched && d.enabled;
  });
  if (entry != s.devices.end())
    entry->enabled = !enabled;
  else
    s.enabled = !enabled;
  MakeDirectory(p.configDir, 0755);
  WriteFileAtomically(p.settings, LiveSettingsText(s));
  Outputs o = LoadOutputs(p);
  if (!current.empty()) o.target = current;
  SaveFiles(p, s, o, false, DescriptionOf(*pw, current));
  pw->WriteControls(*node, {{"mse:enabled", enabled ? 0.0f : 1.0f}});
  std::printf("enhance live: %s%s\n", enabled ? "bypassed" : "the effect is heard again",
              entry != s.devices.end() ? (" on " + matched).c_str() : "");
  return kExitOk;
}

int Status(const Paths& p) {
  Filter filter(p);
  std::string saved;
  try {
    saved = Exists(p.settings) ? SettingsSummary(LoadSettings(p)) : "none yet: the defaults";
  } catch (const Failure& f) {
    saved = std::string("refused: ") + f.what();
  }
  const bool running = filter.Running();
  if (!running && !Exists(p.filter)) {
    std::printf("enhance live: off\n  settings: %s (%s)\n", p.settings.c_str(), saved.c_str());
    return kExitOk;
  }
  auto connected = Connect();
  const auto node = connected ? connected->FindNode(kLiveSinkName) : std::nullopt;
  if (!node) {
    std::printf("enhance live: on, but not working: %s\n  settings: %s (%s)\n",
                NotWorking(filter, running, connected != nullptr).c_str(), p.settings.c_str(), saved.c_str());
    return kExitFailure;
  }
  PipeWire& pw = *connected;
  CheckSessionManager(pw);
  std::printf("enhance live: on, %s\n", running ? filter.Describe().c_str()
                                                 : "but its sink is another program's: the filter is not running");
  const std::string current = pw.DefaultSink(kCurrentSink);
  std::printf("  sink: %s (\"%s\"), %s\n", kLiveSinkName, kLiveDescription,
              current == kLiveSinkName ? "the default output"
                                       : ("not the default output (that is " + current + ")").c_str());
  const std::string device = pw.PlaysInto(kLiveOutputName);
  if (device.empty()) {
    std::printf("  device: none (no output device to play into)\n");
  } else {
    std::string matched;
    try {
      SettingsFor(LoadSettings(p), device, DescriptionOf(pw, device), &matched);
    } catch (const Failure&) {
    }
    std::printf("  device: %s (\"%s\"), with %s\n", device.c_str(), DescriptionOf(pw, device).c_str(),
                matched.empty() ? "the default settings" : ("the settings of the device " + matched).c_str());
  }
  std::printf("  ports in force: %s\n", ControlsText(pw.ReadControls(*node, "mse:")).c_str());
  const auto rate = pw.Rate(*node);
  if (rate)
    std::printf("  rate: %u Hz\n", *rate);
  else
    std::printf("  rate: none yet (idle until a program plays)\n");
  std::printf("  settings: %s (%s)\n", p.settings.c_str(), saved.c_str());
  return kExitOk;
}

int Off(const Paths& p) {
  Filter filter(p);
  const bool running = filter.Running();
  if (!running && !Exists(p.filter)) {
    std::printf("enhance live: already off: nothing changed\n");
    return kExitOk;
  }
  const Outputs o = LoadOutputs(p);
  auto pw = Connect();  // without PipeWire nothing to restore; the filter is stopped all the same
  const auto isOurs = [&] {
    return pw->DefaultSink(kConfiguredSinkKey) == kLiveSinkName || pw->DefaultSink(kCurrentSink) == kLiveSinkName;
  };
  const bool wasDefault = pw && pw->HasDefaultMetadata() && isOurs();
  // Its follower no longer makes the effect the default once this is gone.
  Remove(p.filter);
  bool back = false;
  if (wasDefault) {
    // Back to the output the user had chosen, with the streams moved there
    // before the filter stops; when there was none, or it is gone,
    // WirePlumber picks one once the filter's sink is gone.
    back = !o.previous.empty() && pw->FindNode(o.previous);
    pw->SetConfiguredSink(back ? o.previous : "");
    if (back) WaitFor(5, [&] {
        pw->Refresh();
        return pw->DefaultSink(kCurrentSink) == o.previous;
      });
  }
  const std::string what = filter.Describe();
  filter.Stop();
  Remove(p.state);
  std::string restored = pw ? "the effect was not the default output" : "PipeWire is not running";
  if (wasDefault) {
    WaitFor(5, [&] {
      pw->Refresh();
      return !pw->FindNode(kLiveSinkName) && pw->DefaultSink(kCurrentSink) != kLiveSinkName;
    });
    // WirePlumber saves the chosen output a moment after it changes; were
    // PipeWire to restart before, it would choose the effect's sink again.
    WaitFor(3, [&] { return !WirePlumberRemembers(kLiveSinkName); });
    const std::string now = pw->DefaultSink(kCurrentSink);
    restored = back ? now + " is the default output again"
                    : (o.previous.empty() ? "" : o.previous + " is gone; ") + "WirePlumber picked " +
                          (now.empty() ? std::string("no output") : now) + " as the default output";
  }
  std::printf("enhance live: off: %s; %s\n", restored.c_str(),
              running ? (what + " stopped").c_str() : "the filter was not running");
  return kExitOk;
}

}  // namespace

int LiveMain(int argc, char** argv) {
  CLI::App app{"The stereo enhancer on the desktop's default output, as a PipeWire filter of its own.\n"
               "  enhance live on [--preset P] [--strength S] [--input-gain DB] [--rate-pin]\n"
               "  enhance live set [--device NAME] [--preset P] [--strength S] [--input-gain DB] [--bypass | --no-bypass]\n"
               "  enhance live toggle\n"
               "  enhance live meter [--seconds S] [--window S]\n"
               "  enhance live status\n"
               "  enhance live off",
               "enhance live"};
  app.formatter(HelpFormatter());
  app.require_subcommand(1);
  GivenPorts onPorts, setPorts;
  std::optional<bool> ratePin;
  CLI::App* on = app.add_subcommand(
      "on", "start the filter, make it the default output and remember the one that was; the ports given are saved");
  AddPortOptions(*on, onPorts);
  bool pin = false, noPin = false, bypass = false, noBypass = false;
  auto* pinOpt = on->add_flag("--rate-pin", pin,
                              "run the filter at 48000 Hz, resampled in and out, in a graph at another rate (saved)");
  on->add_flag("--no-rate-pin", noPin, "run the filter at the graph's rate (saved; the default)")->excludes(pinOpt);
  CLI::App* set = app.add_subcommand("set", "change the running filter's ports under its fade, and save them");
  AddPortOptions(*set, setPorts);
  auto* bypassOpt = set->add_flag("--bypass", bypass, "bypass the effect, under its fade");
  set->add_flag("--no-bypass", noBypass, "the effect heard again, under its fade")->excludes(bypassOpt);
  std::optional<std::string> device;
  set->add_option("--device", device, "the settings of this output device only (its node name or description)");
  CLI::App* toggle =
      app.add_subcommand("toggle", "bypass the effect, or hear it again, under its fade (for a keyboard shortcut)");
  CLI::App* meter = app.add_subcommand(
      "meter", "the effect's output level and stereo image, after and before it, over the last seconds, in place");
  double meterSeconds = 0, meterWindow = 3;
  meter->add_option("--seconds", meterSeconds, "stop after this long (default: at ^C)")->check(CLI::Range(0.0, 1e6));
  meter->add_option("--window", meterWindow, "measure over the last this many seconds (default 3)")
      ->check(CLI::Range(0.25, 60.0));
  CLI::App* status = app.add_subcommand("status", "running or not; the ports in force, the sink, the default output, the rate");
  CLI::App* off = app.add_subcommand("off", "put the remembered output back as the default and stop the filter");
  // What `live on` starts: the filter process (the user unit's command) and,
  // without the unit, the background process that runs it again.
  std::string config;
  CLI::App* filterProcess = app.add_subcommand("filter", "")->group("");
  filterProcess->add_option("config", config)->required();
  CLI::App* supervise = app.add_subcommand("supervise", "")->group("");
  supervise->add_option("config", config)->required();
  app.footer("Files: $XDG_CONFIG_HOME/msenhancer/live.conf (the settings, ~/.config when unset) and\n"
             "live-filter.conf beside it (the filter's PipeWire configuration, there while the effect is on).");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return UsageError(app, e);
  }
  if (pin || noPin) ratePin = pin;
  if (bypass || noBypass) setPorts.enabled = noBypass;
  if (filterProcess->parsed()) {
    // The settings beside the configuration they were written into.
    const std::string dir = config.substr(0, config.find_last_of('/') + 1);
    return RunFilter({config, dir + "live.conf", Paths::StatePath()});
  }
  if (supervise->parsed()) return Supervise(config);
  const Paths p;
  if (status->parsed()) return Status(p);
  if (meter->parsed()) return LiveMeter(meterSeconds, meterWindow);
  // One command at a time changes the files and the filter.
  p.run.Lock();
  if (on->parsed()) return On(p, onPorts, ratePin);
  if (set->parsed()) return Set(p, setPorts, device);
  if (toggle->parsed()) return Toggle(p);
  if (off->parsed()) return Off(p);
  return kExitUsage;
}

}  // namespace enhance
