// What `enhance live` asks of the user's PipeWire, through libpipewire: the
// nodes by name, a node's Props (the filter's control ports) and format,
// and the default output in WirePlumber's "default" metadata.
#ifndef ENHANCE_LIVE_PIPEWIRE_H
#define ENHANCE_LIVE_PIPEWIRE_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct pw_core;
struct pw_loop;

namespace enhance {

using Controls = std::vector<std::pair<std::string, float>>;  // "mse:preset" = 3, in the filter's order

class PipeWire {
 public:
  // Connects; throws Failure saying how to start PipeWire when it is not
  // running.
  PipeWire();
  ~PipeWire();
  PipeWire(const PipeWire&) = delete;
  PipeWire& operator=(const PipeWire&) = delete;

  // Brings the lists of nodes and metadata and the metadata's values up to
  // date with the server.
  void Refresh();

  // The id of the node `name` names, as of the last Refresh.
  std::optional<std::uint32_t> FindNode(const std::string& name) const;

  // Whether a session manager keeps the "default" metadata; false when no
  // WirePlumber runs.
  bool HasDefaultMetadata() const;
  // The node name in the default metadata's `key` (default.audio.sink, the
  // one in use, or default.configured.audio.sink, the one the user chose);
  // empty when unset.
  std::string DefaultSink(const char* key) const;
  // Sets default.configured.audio.sink to `name`, or removes it when `name`
  // is empty, so that WirePlumber picks one.
  void SetConfiguredSink(const std::string& name);

  // An output device: an Audio/Sink node that is no filter's (no
  // node.link-group). Sinks and streams are listed once their properties
  // have come, by the Refresh after they appear.
  struct Sink {
    std::uint32_t id;
    std::string name, description;
    int priority;  // priority.session, WirePlumber's order of choice
  };
  std::vector<Sink> Sinks() const;
  // A program's playback stream (Stream/Output/Audio, no filter's).
  struct Stream {
    std::uint32_t id;
    std::string name, application, binary;  // application.name, application.process.binary
  };
  std::vector<Stream> Streams() const;
  // The node that the node `name` plays into, by its links; empty when none.
  std::string PlaysInto(const std::string& name) const;
  // Sets the metadata target.object of the node `subject` to the node
  // `name`, so that WirePlumber links it there; empty removes it, and the
  // node follows the default output again.
  void SetTarget(std::uint32_t subject, const std::string& name);
  // Waits up to `seconds` for a node, link or metadata value to come, change
  // or go; true when one did. Throws Failure when the connection is lost.
  bool Wait(double seconds);

  // The node's control ports whose names start with `prefix`, as it reports
  // them.
  Controls ReadControls(std::uint32_t node, const std::string& prefix);
  void WriteControls(std::uint32_t node, const Controls& controls);
  // The rate of the node's format; nullopt while it has none (idle).
  std::optional<std::uint32_t> Rate(std::uint32_t node);

  struct State;

 private:
  std::unique_ptr<State> s_;
};

// A main loop with a connection of its own to the user's PipeWire, as a
// program that plays or records through it has: Run returns on SIGINT or
// SIGTERM, on Quit, or when the connection is lost (the daemon stopped or
// restarted). `config` names a PipeWire configuration whose modules the
// context runs, as `pipewire -c CONFIG` does; empty, none. Core is null
// when it could not connect (errno says why).
class ClientLoop {
 public:
  explicit ClientLoop(const std::string& config = "");
  ~ClientLoop();
  ClientLoop(const ClientLoop&) = delete;
  ClientLoop& operator=(const ClientLoop&) = delete;

  pw_core* Core() const;
  pw_loop* Loop() const;
  void Run();
  void Quit();
  bool Lost() const;
  const std::string& LostWhy() const;  // the server's word on it

 private:
  struct Parts;
  std::unique_ptr<Parts> p_;
};

// The filter process: the modules of the PipeWire configuration `config`
// (the filter-chain with the plugin) in a context of its own, as `pipewire
// -c CONFIG` runs them, until SIGTERM or SIGINT (status 0) or until the
// connection to the user's daemon is lost, the daemon having stopped or
// restarted (status 1; a filter cut off would play nothing and never come
// back). Status 2: it could not start. What goes wrong goes to stderr.
int RunFilterProcess(const std::string& config);

}  // namespace enhance

#endif
