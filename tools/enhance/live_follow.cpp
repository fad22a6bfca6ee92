#include "live_follow.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include "failure.h"

namespace enhance {

namespace {

constexpr const char* kConfiguredSinkKey = "default.configured.audio.sink";

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

void Log(const std::string& line) {
  std::fprintf(stderr, "enhance live: %s\n", line.c_str());
  std::fflush(stderr);
}

class Follower {
 public:
  explicit Follower(const FollowFiles& files) : f_(files) {
    std::istringstream state(ReadText(f_.state));
    std::string previous, target;
    std::getline(state, previous);
    std::getline(state, target);
    chosen_ = previous;
    // The output chosen before `on` first, then the one `on` found.
    for (const auto& name : {target, previous})
      if (!name.empty()) Prefer(name);
  }

  void Run(const std::atomic<bool>& stop) {
    PipeWire pw;
    // The devices that come in the first seconds, while the session
    // manager makes them (at log-in, after a PipeWire restart), are those
    // there before: none is chosen for coming.
    const auto settled = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!stop) {
      pw.Refresh();
      Step(pw, std::chrono::steady_clock::now() < settled);
      pw.Wait(0.5);
    }
    // The programs left out follow the default output again, as all do
    // once the effect is off.
    for (const auto& [id, device] : direct_) pw.SetTarget(id, "");
  }

 private:
  // `name` to the front of the devices wanted.
  void Prefer(const std::string& name) {
    wanted_.erase(std::remove(wanted_.begin(), wanted_.end(), name), wanted_.end());
    wanted_.insert(wanted_.begin(), name);
  }

  void Step(PipeWire& pw, bool settling) {
    const auto sinks = pw.Sinks();
    const auto find = [&](const std::string& name) -> const PipeWire::Sink* {
      for (const auto& s : sinks)
        if (s.name == name) return &s;
      return nullptr;
    };
    // A device that appears is played into, as if chosen by hand.
    std::vector<std::string> names;
    for (const auto& s : sinks) {
      names.push_back(s.name);
      if (!settling && std::find(known_.begin(), known_.end(), s.name) == known_.end()) Prefer(s.name);
    }
    known_ = names;
    const auto sink = pw.FindNode(kLiveSinkName);
    const auto output = pw.FindNode(kLiveOutputName);
    if (!sink || !output) return;  // the filter is starting
    // The user chose another output: the effect plays into it, and is the
    // default again; not once `live off` has begun.
    const std::string chosen = pw.DefaultSink(kConfiguredSinkKey);
    if (!chosen.empty() && chosen != kLiveSinkName && find(chosen) && Exists(f_.filter)) {
      Prefer(chosen);
      chosen_ = chosen;
      pw.SetConfiguredSink(kLiveSinkName);
      Save();
    }
    // The device wanted most that is there, else the one WirePlumber ranks
    // first.
    const PipeWire::Sink* want = nullptr;
    for (const auto& name : wanted_)
      if (!want) want = find(name);
    const bool ranked = !want;
    for (const auto& s : sinks)
      if (ranked && (!want || s.priority > want->priority)) want = &s;
    if (want && want->name != device_) {
      Apply(pw, *sink, *want);
      pw.SetTarget(*output, want->name);
      device_ = want->name;
      Save();
    }
    Route(pw);
  }

  // The programs' streams: those that play straight to the device are
  // sent there, the others follow the default output, which is the effect.
  void Route(PipeWire& pw) {
    const LiveSettings& s = Settings();
    std::map<std::uint32_t, std::string> direct;
    for (const auto& stream : pw.Streams()) {
      const bool through = device_.empty() || PlaysThroughEffect(s, stream.application, stream.binary);
      const auto was = direct_.find(stream.id);
      if (!through) {
        if (was == direct_.end() || was->second != device_) {
          pw.SetTarget(stream.id, device_);
          Log(stream.name + " (" + stream.application + ") plays straight to " + device_);
        }
        direct[stream.id] = device_;
      } else if (was != direct_.end()) {
        pw.SetTarget(stream.id, "");
        Log(stream.name + " (" + stream.application + ") plays through the effect");
      }
    }
    direct_ = direct;
  }

  // The file as it is now; while it is broken, as it was (what is wrong
  // logged once).
  const LiveSettings& Settings() {
    try {
      settings_ = Exists(f_.settings) ? ParseLiveSettings(ReadText(f_.settings), f_.settings) : LiveSettings{};
      error_.clear();
    } catch (const Failure& e) {
      if (error_ != e.what()) Log(std::string(e.what()) + "; the settings stay as they were");
      error_ = e.what();
    }
    return settings_;
  }

  // What `live off` restores: the output chosen last (none when WirePlumber
  // picked it), and the one played into.
  void Save() {
    if (Exists(f_.filter)) WriteFileAtomically(f_.state, chosen_ + "\n" + device_ + "\n");
  }

  // The device's settings, from the file as it is now.
  void Apply(PipeWire& pw, std::uint32_t sink, const PipeWire::Sink& device) {
    std::string matched;
    const LiveSettings s = SettingsFor(Settings(), device.name, device.description, &matched);
    const Controls write = ControlsToWrite(s, pw.ReadControls(sink, "mse:"));
    if (!write.empty()) pw.WriteControls(sink, write);
    Log("playing into " + device.name + " with " +
        (matched.empty() ? "the default settings" : "the settings of " + matched));
  }

  const FollowFiles& f_;
  std::vector<std::string> wanted_, known_;
  std::string chosen_, device_, error_;
  LiveSettings settings_;
  std::map<std::uint32_t, std::string> direct_;  // the streams sent straight to a device, and where
};

}  // namespace

Controls ControlsToWrite(const LiveSettings& want, const Controls& inForce) {
  const Controls all = {{"mse:enabled", want.enabled ? 1.0f : 0.0f},
                        {"mse:strength", static_cast<float>(want.strength)},
                        {"mse:input_gain", static_cast<float>(want.inputGainDb)},
                        {"mse:preset", static_cast<float>(want.preset)}};
  Controls write;
  for (const auto& c : all)
    if (std::find(inForce.begin(), inForce.end(), c) == inForce.end()) write.push_back(c);
  return write;
}

int RunFilter(const FollowFiles& files) {
  std::atomic<bool> stop{false};
  std::thread follower([&] {
    // The filter's loop takes the signals that end the process.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    while (!stop) {
      try {
        Follower(files).Run(stop);
      } catch (const Failure& e) {
        // The filter ends when PipeWire goes; anything else, the follower
        // tries again.
        Log(std::string(e.what()) + "; following the output device again in 1 s");
        for (int i = 0; i < 10 && !stop; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    }
  });
  const int status = RunFilterProcess(files.filter);
  stop = true;
  follower.join();
  return status;
}

}  // namespace enhance
