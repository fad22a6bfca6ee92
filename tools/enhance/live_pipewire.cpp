/*
 * Wraps PipeWire's callback interface in two clients. PipeWire asks and waits: callbacks mirror
 * the server's objects and the default metadata into State, Sync runs the loop until the server
 * has answered, and the lookups then read only that mirror. It is thus as fresh as the last
 * Refresh, Wait or other call that ran the loop, and Refresh comes before a lookup that must be
 * current. ClientLoop instead holds a connection whose loop runs until a signal, Quit or the loss
 * of the server, and RunFilterProcess turns how it ended into an exit status.
 */
#include "live_pipewire.h"

#include <pipewire/extensions/metadata.h>
#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <spa/param/props.h>
#include <spa/pod/builder.h>
#include <spa/pod/iter.h>
#include <spa/utils/json.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "failure.h"
#include "json_string.h"

namespace enhance {

namespace {

constexpr const char* kConfiguredSink = "default.configured.audio.sink";

// The "name" of a {"name": "..."} value, as the default metadata keeps it.
std::string NameInJson(const std::string& json) {
  // Walks the top-level keys, stepping over the values of the others: {"a": 1, "name": "x"} skips
  // 1 and gives x. A value that is no object, or has no name, gives an empty string.
  spa_json it, object;
  spa_json_init(&it, json.data(), json.size());
  if (spa_json_enter_object(&it, &object) <= 0) return "";
  char key[64], value[1024];
  while (spa_json_get_string(&object, key, sizeof key) > 0) {
    if (std::strcmp(key, "name") == 0) return spa_json_get_string(&object, value, sizeof value) > 0 ? value : "";
    const char* skip;
    if (spa_json_next(&object, &skip) <= 0) break;
  }
  return "";
}

}  // namespace

// What the callbacks share with the methods of PipeWire. They get its address as their data, so it
// lives behind a unique_ptr and does not move. The loop runs only inside Sync and Wait, on the
// caller's thread, so the maps change only during those calls.
struct PipeWire::State {
  struct Global {
    std::string type, nodeName, metadataName, mediaClass, description;
    std::string linkGroup, application, binary;  // a sink's or a stream's, once bound
    bool bound = false;                          // those three known
    int priority = 0;
    std::uint32_t linkOutput = SPA_ID_INVALID, linkInput = SPA_ID_INVALID;  // a link's nodes
  };
  // The listener is linked into the proxy's list by address; the map keeps it in place when other
  // nodes come and go.
  struct BoundNode {
    pw_proxy* proxy = nullptr;
    spa_hook listener{};
  };

  pw_main_loop* loop = nullptr;
  pw_context* context = nullptr;
  pw_core* core = nullptr;
  pw_registry* registry = nullptr;
  spa_hook coreListener{}, registryListener{}, metadataListener{};
  spa_source* timer = nullptr;

  std::map<std::uint32_t, Global> globals;
  std::map<std::uint32_t, BoundNode> nodes;
  pw_proxy* metadata = nullptr;
  std::uint32_t metadataId = SPA_ID_INVALID;
  std::map<std::string, std::string> defaults;  // key = JSON value, subject 0
  std::vector<std::vector<std::uint8_t>> params;  // copies of the pods the last enumeration gave

  int pending = 0;
  bool timedOut = false;
  // `waiting` limits the early quit to Wait. In Sync an event must not end the loop, or it would
  // return before the server's answer.
  bool waiting = false, changed = false;  // in Wait: something came, changed or went

  void Changed() {
    changed = true;
    if (waiting) pw_main_loop_quit(loop);
  }
  std::string error;
  int errorCode = 0;  // -errno of the last error

  // Waits until the server has handled everything sent before, and every
  // event it sent before that has arrived.
  void Sync(bool allowMissing = false) {
    // The server answers with a `done` that carries this number. An earlier sync, given up because
    // of an error, may still get its answer later; the number no longer matches and it is ignored.
    pending = pw_core_sync(core, PW_ID_CORE, pending);
    timedOut = false;
    timespec timeout{5, 0};
    // A single shot of 5 s, disarmed after the run so that it cannot fire in a later one.
    pw_loop_update_timer(pw_main_loop_get_loop(loop), timer, &timeout, nullptr, false);
    pw_main_loop_run(loop);
    pw_loop_update_timer(pw_main_loop_get_loop(loop), timer, nullptr, nullptr, false);
    if (timedOut) throw Failure("PipeWire", "did not answer within 5 s");
    if (!error.empty()) {
      const std::string e = error;
      // Cleared before the throw, so that the error is reported once and not again by the next
      // call.
      error.clear();
      if (!(allowMissing && errorCode == -ENOENT)) throw Failure("PipeWire", e);
    }
  }

  // Drops what is kept for `id`: its global, its bound proxy and, if it is the default metadata,
  // the values read from it. `id` is taken by value because the destructor passes a map key and
  // `metadataId` itself, both of which are gone or reset before the end. With `metadata` null
  // again, the next Refresh binds a new one.
  void Forget(std::uint32_t id) {
    if (globals.erase(id)) Changed();
    auto node = nodes.find(id);
    if (node != nodes.end()) {
      // The listener comes off before the proxy goes, as the hook's memory is freed with the map
      // entry.
      spa_hook_remove(&node->second.listener);
      pw_proxy_destroy(node->second.proxy);
      nodes.erase(node);
    }
    if (id == metadataId) {
      spa_hook_remove(&metadataListener);
      pw_proxy_destroy(metadata);
      metadata = nullptr;
      metadataId = SPA_ID_INVALID;
      defaults.clear();
    }
  }

  State() { pw_init(nullptr, nullptr); }

  // Also after a constructor that threw half-way.
  ~State() {
    while (!nodes.empty()) Forget(nodes.begin()->first);
    if (metadata) Forget(metadataId);
    if (registry) {
      spa_hook_remove(&registryListener);
      pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
    }
    if (core) {
      spa_hook_remove(&coreListener);
      pw_core_disconnect(core);
    }
    if (context) pw_context_destroy(context);
    if (loop) pw_main_loop_destroy(loop);
    pw_deinit();
  }

  // Binds the node `id`: its parameters when enumerated, and its
  // properties as a whole (the registry gives only a few). Null when it
  // cannot be bound.
  pw_proxy* Bind(std::uint32_t id) {
    // Static, as the listeners keep a pointer to it for as long as they are attached.
    static const pw_node_events events = [] {
      pw_node_events e{};
      e.version = PW_VERSION_NODE_EVENTS;
      e.info = [](void* data, const pw_node_info* info) {
        auto* self = static_cast<State*>(data);
        const auto g = self->globals.find(info->id);
        // An update that does not touch the properties is ignored, so the values known stay.
        if (g == self->globals.end() || !(info->change_mask & PW_NODE_CHANGE_MASK_PROPS) || !info->props) return;
        const auto text = [&](const char* key) {
          const char* value = spa_dict_lookup(info->props, key);
          return std::string(value ? value : "");
        };
        g->second.linkGroup = text(PW_KEY_NODE_LINK_GROUP);
        g->second.application = text(PW_KEY_APP_NAME);
        g->second.binary = text(PW_KEY_APP_PROCESS_BINARY);
        // From here on Sinks and Streams list the node: its link group is known, so a filter's
        // node can be told from a device or a program.
        g->second.bound = true;
        self->Changed();
      };
      e.param = [](void* data, int, std::uint32_t, std::uint32_t, std::uint32_t, const spa_pod* param) {
        auto* self = static_cast<State*>(data);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(param);
        // The pod is valid only during the callback, so its bytes, header included, are copied.
        self->params.emplace_back(bytes, bytes + SPA_POD_SIZE(param));
      };
      return e;
    }();
    // Makes an entry when there is none, so a second call for the same node returns the proxy it
    // already has.
    BoundNode& node = nodes[id];
    if (!node.proxy) {
      node.proxy = static_cast<pw_proxy*>(
          pw_registry_bind(registry, id, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0));
      if (!node.proxy) {
        // An entry without a proxy must not stay, since Forget would destroy a null one.
        nodes.erase(id);
        return nullptr;
      }
      pw_node_add_listener(reinterpret_cast<pw_node*>(node.proxy), &node.listener, &events, this);
    }
    return node.proxy;
  }

  pw_proxy* Node(std::uint32_t id) {
    pw_proxy* node = Bind(id);
    if (!node) throw Failure("PipeWire", std::string("cannot bind a node: ") + std::strerror(errno));
    return node;
  }

  // Fills `params` through the param callback while Sync runs, and hands them over. A node without
  // the parameter gives an empty list, not a Failure; other errors still throw.
  std::vector<std::vector<std::uint8_t>> Enumerate(std::uint32_t id, std::uint32_t paramId) {
    pw_proxy* node = Node(id);
    params.clear();
    pw_node_enum_params(reinterpret_cast<pw_node*>(node), 0, paramId, 0, UINT32_MAX, nullptr);
    Sync(true);  // a node without the parameter (an idle one's format) answers ENOENT
    return std::move(params);
  }
};

// When a step throws, the State already made is destroyed with what it had so far, which is why
// its destructor tests each member. The final Refresh means a new object starts with the globals
// filled in.
PipeWire::PipeWire() : s_(std::make_unique<State>()) {
  s_->loop = pw_main_loop_new(nullptr);
  if (!s_->loop) throw Failure("PipeWire", std::string("cannot create a main loop: ") + std::strerror(errno));
  pw_loop* loop = pw_main_loop_get_loop(s_->loop);
  s_->timer = pw_loop_add_timer(
      loop,
      [](void* data, std::uint64_t) {
        // Sync and Wait share this timer: Sync takes `timedOut` as a failure, while for Wait the
        // end of its time is an ordinary result.
        auto* self = static_cast<State*>(data);
        self->timedOut = true;
        pw_main_loop_quit(self->loop);
      },
      s_.get());
  s_->context = pw_context_new(loop, nullptr, 0);
  if (!s_->context) throw Failure("PipeWire", std::string("cannot create a context: ") + std::strerror(errno));
  s_->core = pw_context_connect(s_->context, nullptr, 0);
  if (!s_->core)
    throw Failure("PipeWire",
                  "no PipeWire server runs for this session: start it with `systemctl --user start "
                  "pipewire wireplumber`, or install the packages pipewire and wireplumber");

  static const pw_core_events coreEvents = [] {
    pw_core_events e{};
    e.version = PW_VERSION_CORE_EVENTS;
    e.done = [](void* data, std::uint32_t id, int seq) {
      auto* self = static_cast<State*>(data);
      if (id == PW_ID_CORE && seq == self->pending) pw_main_loop_quit(self->loop);
    };
    e.error = [](void* data, std::uint32_t id, int, int res, const char* message) {
      auto* self = static_cast<State*>(data);
      // Only noted here; Sync or Wait throws it once the loop has returned, as an exception must
      // not pass through the C library's frames.
      self->errorCode = res;
      self->error = id == PW_ID_CORE && res == -EPIPE ? "the server closed the connection"
                                                       : std::string(message) + " (" + std::strerror(-res) + ")";
      pw_main_loop_quit(self->loop);
    };
    return e;
  }();
  pw_core_add_listener(s_->core, &s_->coreListener, &coreEvents, s_.get());

  static const pw_registry_events registryEvents = [] {
    pw_registry_events e{};
    e.version = PW_VERSION_REGISTRY_EVENTS;
    e.global = [](void* data, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t,
                  const spa_dict* props) {
      auto* self = static_cast<State*>(data);
      State::Global g;
      g.type = type;
      if (const char* name = props ? spa_dict_lookup(props, PW_KEY_NODE_NAME) : nullptr) g.nodeName = name;
      if (const char* name = props ? spa_dict_lookup(props, PW_KEY_METADATA_NAME) : nullptr) g.metadataName = name;
      const auto text = [&](const char* key) {
        const char* value = props ? spa_dict_lookup(props, key) : nullptr;
        return std::string(value ? value : "");
      };
      const auto id_of = [&](const char* key) {
        const std::string value = text(key);
        // A missing property becomes SPA_ID_INVALID and not 0, because 0 is the id of the core.
        return value.empty() ? SPA_ID_INVALID : static_cast<std::uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
      };
      g.mediaClass = text(PW_KEY_MEDIA_CLASS);
      g.description = text(PW_KEY_NODE_DESCRIPTION);
      g.priority = static_cast<int>(std::strtol(text(PW_KEY_PRIORITY_SESSION).c_str(), nullptr, 10));
      g.linkOutput = id_of(PW_KEY_LINK_OUTPUT_NODE);
      g.linkInput = id_of(PW_KEY_LINK_INPUT_NODE);
      // Stored before the bind, because the info callback looks the node up in `globals` and drops
      // what it does not find there.
      self->globals[id] = g;
      // A device or a program's stream: a filter's has a link group, a
      // program's its name, which only the node's own properties say.
      if (g.type == PW_TYPE_INTERFACE_Node && (g.mediaClass == "Audio/Sink" || g.mediaClass == "Stream/Output/Audio"))
        self->Bind(id);
      self->Changed();
    };
    e.global_remove = [](void* data, std::uint32_t id) { static_cast<State*>(data)->Forget(id); };
    return e;
  }();
  s_->registry = pw_core_get_registry(s_->core, PW_VERSION_REGISTRY, 0);
  pw_registry_add_listener(s_->registry, &s_->registryListener, &registryEvents, s_.get());
  Refresh();
}

// Defined here, where State is complete; the unique_ptr needs that to destroy it.
PipeWire::~PipeWire() = default;

void PipeWire::Refresh() {
  s_->Sync();
  // The first Sync brings new globals, which are bound as they come; the second waits for the
  // properties those binds asked for. Without it a new sink could still be unbound and missing
  // from Sinks.
  if (s_->metadata) return s_->Sync();
  for (const auto& [id, g] : s_->globals) {
    if (g.type != PW_TYPE_INTERFACE_Metadata || g.metadataName != "default") continue;
    static const pw_metadata_events events = [] {
      pw_metadata_events e{};
      e.version = PW_VERSION_METADATA_EVENTS;
      e.property = [](void* data, std::uint32_t subject, const char* key, const char*, const char* value) {
        auto* self = static_cast<State*>(data);
        // Only the entries of the core, the defaults, are kept. Those of other subjects, such as
        // the targets SetTarget writes for streams, are passed over.
        if (subject != PW_ID_CORE) return 0;
        self->Changed();
        // No key means that all the subject's entries are gone, no value that this one is.
        if (!key)
          self->defaults.clear();
        else if (!value)
          self->defaults.erase(key);
        else
          self->defaults[key] = value;
        return 0;
      };
      return e;
    }();
    s_->metadata = static_cast<pw_proxy*>(
        pw_registry_bind(s_->registry, id, PW_TYPE_INTERFACE_Metadata, PW_VERSION_METADATA, 0));
    if (!s_->metadata) throw Failure("PipeWire", std::string("cannot bind the metadata: ") + std::strerror(errno));
    s_->metadataId = id;
    pw_metadata_add_listener(reinterpret_cast<pw_metadata*>(s_->metadata), &s_->metadataListener, &events,
                             s_.get());
    s_->Sync();
    // Needed right after the Sync: its callbacks may have changed `globals`, and the loop must not
    // go on with an iterator to it.
    break;
  }
}

// When several nodes share the name, the one with the lowest id is returned, as the map is ordered
// by id.
std::optional<std::uint32_t> PipeWire::FindNode(const std::string& name) const {
  for (const auto& [id, g] : s_->globals)
    if (g.type == PW_TYPE_INTERFACE_Node && g.nodeName == name) return id;
  return std::nullopt;
}

bool PipeWire::HasDefaultMetadata() const { return s_->metadata != nullptr; }

// Empty when the key is not set, when its value has no name, or when no default metadata is bound.
std::string PipeWire::DefaultSink(const char* key) const {
  const auto it = s_->defaults.find(key);
  return it == s_->defaults.end() ? "" : NameInJson(it->second);
}

// An empty name removes the entry by writing a null value, which leaves the choice to the session
// manager.
void PipeWire::SetConfiguredSink(const std::string& name) {
  if (!s_->metadata) throw Failure("PipeWire", "no default metadata to set the default output in");
  const std::string value = "{ \"name\": " + JsonString(name) + " }";
  pw_metadata_set_property(reinterpret_cast<pw_metadata*>(s_->metadata), PW_ID_CORE, kConfiguredSink,
                           name.empty() ? nullptr : "Spa:String:JSON", name.empty() ? nullptr : value.c_str());
  s_->Sync();
}

// Leaves out nodes that have a link group, as a filter's own sink does, and nodes not yet bound,
// for which that is not known.
std::vector<PipeWire::Sink> PipeWire::Sinks() const {
  std::vector<Sink> sinks;
  for (const auto& [id, g] : s_->globals)
    if (g.type == PW_TYPE_INTERFACE_Node && g.mediaClass == "Audio/Sink" && g.bound && g.linkGroup.empty() &&
        !g.nodeName.empty())
      sinks.push_back({id, g.nodeName, g.description, g.priority});
  return sinks;
}

std::vector<PipeWire::Stream> PipeWire::Streams() const {
  std::vector<Stream> streams;
  for (const auto& [id, g] : s_->globals)
    if (g.type == PW_TYPE_INTERFACE_Node && g.mediaClass == "Stream/Output/Audio" && g.bound && g.linkGroup.empty())
      streams.push_back({id, g.nodeName, g.application, g.binary});
  return streams;
}

// Follows the first link that leaves the node to a node known here. Stereo usually has a link per
// channel, and one is enough to name the target. Empty when the node is missing or not linked.
std::string PipeWire::PlaysInto(const std::string& name) const {
  const auto node = FindNode(name);
  if (!node) return "";
  for (const auto& [id, g] : s_->globals) {
    if (g.type != PW_TYPE_INTERFACE_Link || g.linkOutput != *node) continue;
    const auto input = s_->globals.find(g.linkInput);
    if (input != s_->globals.end()) return input->second.nodeName;
  }
  return "";
}

// Written for the stream `subject`, in the same metadata as the defaults. An empty name takes the
// target away, after which the stream follows the default output again.
void PipeWire::SetTarget(std::uint32_t subject, const std::string& name) {
  if (!s_->metadata) throw Failure("PipeWire", "no default metadata to set a target in");
  pw_metadata_set_property(reinterpret_cast<pw_metadata*>(s_->metadata), subject, "target.object",
                           name.empty() ? nullptr : "Spa:String", name.empty() ? nullptr : name.c_str());
  s_->Sync();
}

// Returns true as soon as a global, a node's properties or a default changes, false when the time
// runs out or the loop is ended without one. Changes seen before the call do not count, as
// `changed` is reset first.
bool PipeWire::Wait(double seconds) {
  s_->changed = false;
  s_->waiting = true;
  s_->timedOut = false;
  const auto whole = static_cast<time_t>(seconds);
  // Split into seconds and nanoseconds: 0.5 becomes 0 s and 500000000 ns.
  timespec timeout{whole, static_cast<long>((seconds - static_cast<double>(whole)) * 1e9)};
  pw_loop_update_timer(pw_main_loop_get_loop(s_->loop), s_->timer, &timeout, nullptr, false);
  if (!s_->changed) pw_main_loop_run(s_->loop);
  pw_loop_update_timer(pw_main_loop_get_loop(s_->loop), s_->timer, nullptr, nullptr, false);
  s_->waiting = false;
  if (!s_->error.empty()) {
    const std::string e = s_->error;
    s_->error.clear();
    throw Failure("PipeWire", e);
  }
  return s_->changed;
}

// The values come as a flat struct of name, value, name, value. `name` is null while a name is due
// and set while its value is due. Integers and doubles become floats, so a preset of 2 reads as
// 2.0; a value of another type is skipped with its name, which keeps the pairs in step.
Controls PipeWire::ReadControls(std::uint32_t node, const std::string& prefix) {
  Controls controls;
  for (const auto& bytes : s_->Enumerate(node, SPA_PARAM_Props)) {
    const auto* param = reinterpret_cast<const spa_pod*>(bytes.data());
    const spa_pod_prop* prop = spa_pod_find_prop(param, nullptr, SPA_PROP_params);
    if (!prop || !spa_pod_is_struct(&prop->value)) continue;
    const char* name = nullptr;
    const void* body = SPA_POD_BODY_CONST(&prop->value);
    const std::uint32_t size = SPA_POD_BODY_SIZE(&prop->value);
    for (auto* item = static_cast<const spa_pod*>(body); spa_pod_is_inside(body, size, item);
         item = static_cast<const spa_pod*>(spa_pod_next(item))) {
      if (!name) {
        if (spa_pod_get_string(item, &name) < 0) break;
        continue;
      }
      float f;
      double d;
      std::int32_t i;
      bool known = true;
      if (spa_pod_get_float(item, &f) == 0) {
      } else if (spa_pod_get_double(item, &d) == 0) {
        f = static_cast<float>(d);
      } else if (spa_pod_get_int(item, &i) == 0) {
        f = static_cast<float>(i);
      } else {
        known = false;
      }
      if (known && std::strncmp(name, prefix.c_str(), prefix.size()) == 0) controls.emplace_back(name, f);
      name = nullptr;
    }
  }
  return controls;
}

// Sends the controls in one Props object, in the order given; callers count on that order, as they
// put the preset last. The Sync makes an error from the server surface as a Failure here.
void PipeWire::WriteControls(std::uint32_t node, const Controls& controls) {
  // Room for the object and each pair: "mse:input_gain" takes 24 bytes as a string pod and its
  // float 16, well within 256.
  std::vector<std::uint8_t> buffer(1024 + 256 * controls.size());
  spa_pod_builder b{};
  spa_pod_builder_init(&b, buffer.data(), static_cast<std::uint32_t>(buffer.size()));
  spa_pod_frame object, list;
  spa_pod_builder_push_object(&b, &object, SPA_TYPE_OBJECT_Props, SPA_PARAM_Props);
  spa_pod_builder_prop(&b, SPA_PROP_params, 0);
  spa_pod_builder_push_struct(&b, &list);
  for (const auto& [name, value] : controls) {
    spa_pod_builder_string(&b, name.c_str());
    spa_pod_builder_float(&b, value);
  }
  spa_pod_builder_pop(&b, &list);
  const auto* param = static_cast<const spa_pod*>(spa_pod_builder_pop(&b, &object));
  pw_node_set_param(reinterpret_cast<pw_node*>(s_->Node(node)), SPA_PARAM_Props, 0, param);
  s_->Sync();
}

// The rate of the format the node has now; empty when it has none, as when idle, or when that is
// not raw audio.
std::optional<std::uint32_t> PipeWire::Rate(std::uint32_t node) {
  for (const auto& bytes : s_->Enumerate(node, SPA_PARAM_Format)) {
    const auto* param = reinterpret_cast<const spa_pod*>(bytes.data());
    std::uint32_t mediaType, mediaSubtype;
    spa_audio_info_raw info{};
    if (spa_format_parse(param, &mediaType, &mediaSubtype) >= 0 && mediaType == SPA_MEDIA_TYPE_audio &&
        mediaSubtype == SPA_MEDIA_SUBTYPE_raw && spa_format_audio_raw_parse(param, &info) >= 0)
      return info.rate;
  }
  return std::nullopt;
}

struct ClientLoop::Parts {
  pw_main_loop* loop = nullptr;
  pw_context* context = nullptr;
  pw_core* core = nullptr;
  spa_hook coreListener{};
  bool lost = false;
  std::string lostWhy;
};

// Does not throw when PipeWire cannot be reached: Core() is then null, and callers test it before
// they use the rest.
ClientLoop::ClientLoop(const std::string& config) : p_(std::make_unique<Parts>()) {
  pw_init(nullptr, nullptr);
  p_->loop = pw_main_loop_new(nullptr);
  pw_loop* loop = p_->loop ? pw_main_loop_get_loop(p_->loop) : nullptr;
  if (loop) {
    // Called from the loop as an ordinary event and not in signal context, so it may quit the
    // loop.
    const auto quit = [](void* data, int) { pw_main_loop_quit(static_cast<Parts*>(data)->loop); };
    pw_loop_add_signal(loop, SIGINT, quit, p_.get());
    pw_loop_add_signal(loop, SIGTERM, quit, p_.get());
    // A configuration given by name is loaded by the context together with the modules it lists;
    // this is how the filter comes to run in this loop.
    p_->context = pw_context_new(
        loop, config.empty() ? nullptr : pw_properties_new(PW_KEY_CONFIG_NAME, config.c_str(), nullptr), 0);
  }
  // A connection of its own, lost when the daemon goes.
  if (p_->context) p_->core = pw_context_connect(p_->context, nullptr, 0);
  if (!p_->core) return;
  static const pw_core_events events = [] {
    pw_core_events e{};
    e.version = PW_VERSION_CORE_EVENTS;
    e.error = [](void* data, std::uint32_t id, int, int res, const char* message) {
      auto* self = static_cast<Parts*>(data);
      // Errors of single objects do not end the loop; only the loss of the connection does.
      if (id != PW_ID_CORE || res != -EPIPE) return;
      self->lost = true;
      self->lostWhy = message ? message : "";
      pw_main_loop_quit(self->loop);
    };
    return e;
  }();
  pw_core_add_listener(p_->core, &p_->coreListener, &events, p_.get());
}

ClientLoop::~ClientLoop() {
  if (p_->core) {
    spa_hook_remove(&p_->coreListener);
    pw_core_disconnect(p_->core);
  }
  if (p_->context) pw_context_destroy(p_->context);
  if (p_->loop) pw_main_loop_destroy(p_->loop);
  pw_deinit();
}

pw_core* ClientLoop::Core() const { return p_->core; }
pw_loop* ClientLoop::Loop() const { return p_->loop ? pw_main_loop_get_loop(p_->loop) : nullptr; }
void ClientLoop::Run() { pw_main_loop_run(p_->loop); }
void ClientLoop::Quit() { pw_main_loop_quit(p_->loop); }
bool ClientLoop::Lost() const { return p_->lost; }
const std::string& ClientLoop::LostWhy() const { return p_->lostWhy; }

// 0 when a signal ended the loop, 1 when the server went away, 2 when the context or the
// connection could not be made. Blocks the calling thread until then, so the follower runs on a
// thread of its own.
int RunFilterProcess(const std::string& config) {
  ClientLoop client(config);
  if (!client.Core()) {
    std::fprintf(stderr, "enhance live: the filter could not start (%s): %s\n", config.c_str(), std::strerror(errno));
    return 2;
  }
  client.Run();
  if (!client.Lost()) return 0;
  std::fprintf(stderr, "enhance live: the connection to PipeWire is lost (%s): the filter ends\n",
               client.LostWhy().c_str());
  return 1;
}

}  // namespace enhance
