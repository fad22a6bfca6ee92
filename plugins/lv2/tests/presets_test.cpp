// The bundle's presets as the hosts built on lilv (jalv, GStreamer, Carla)
// see and apply them: lilv lists the five with their labels, and restoring
// one through lilv_state_restore, as those hosts do, sounds exactly as
// setting the preset and strength ports by hand.
#include <gtest/gtest.h>
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/presets/presets.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// The length is a whole number of blocks, 40 x 256 = 10240 frames or about 213 ms, so the loop in
// Render never needs a shorter last block.
constexpr uint32_t kRate = 48000, kBlock = 256, kFrames = 40 * kBlock;
constexpr char kUri[] = "urn:msenhancer:lv2";

// The URID map a host hands to lilv.
class UridMap {
 public:
  // The handle is this object's own address, so the object must stay in place for as long as lilv
  // may call the map.
  UridMap() : map_{this, &UridMap::Map} {}
  LV2_URID_Map* get() { return &map_; }

 private:
  static LV2_URID Map(LV2_URID_Map_Handle handle, const char* uri) {
    auto& ids = static_cast<UridMap*>(handle)->ids_;
    // emplace leaves a known URI's entry alone, so a repeated URI gets its first id back. Ids
    // start at 1 because 0 is not a valid URID: the first URI gets 1, the next new one 2.
    return ids.emplace(uri, static_cast<LV2_URID>(ids.size() + 1)).first->second;
  }
  std::map<std::string, LV2_URID> ids_;
  LV2_URID_Map map_;
};

// Owns the lilv world. The plugin pointer belongs to that world and is null when the bundle did
// not yield kUri, so the test checks it before building any Instance; instances must be destroyed
// first.
class World {
 public:
  World() : world_(lilv_world_new()) {
    // The slash matters: lilv takes a bundle as a directory URI that ends in one.
    LilvNode* bundle = lilv_new_file_uri(world_, nullptr, MSE_LV2_BUNDLE "/");
    lilv_world_load_bundle(world_, bundle);
    lilv_node_free(bundle);
    LilvNode* uri = lilv_new_uri(world_, kUri);
    plugin_ = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world_), uri);
    lilv_node_free(uri);
  }
  ~World() { lilv_world_free(world_); }
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  LilvWorld* world() { return world_; }
  const LilvPlugin* plugin() { return plugin_; }

 private:
  LilvWorld* world_;
  const LilvPlugin* plugin_ = nullptr;
};

// One instance with every control at its lv2:default, and what it renders.
class Instance {
 public:
  explicit Instance(World& w) : world_(w.world()), plugin_(w.plugin()) {
    const uint32_t ports = lilv_plugin_get_num_ports(plugin_);
    controls_.assign(ports, NAN);
    lilv_plugin_get_port_ranges_float(plugin_, nullptr, nullptr, controls_.data());
    instance_ = lilv_plugin_instantiate(plugin_, kRate, nullptr);
    // Ports 0 to 3 are audio and get their buffers in Render. The plugin keeps these addresses, so
    // controls_ must not be resized from here on, and a value written through control() is there
    // at the next run.
    for (uint32_t p = 4; p < ports; ++p) lilv_instance_connect_port(instance_, p, &controls_[p]);
  }
  ~Instance() { lilv_instance_free(instance_); }
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  float& control(const char* symbol) {
    LilvNode* s = lilv_new_string(world_, symbol);
    const LilvPort* port = lilv_plugin_get_port_by_symbol(plugin_, s);
    lilv_node_free(s);
    if (port == nullptr) {
      ADD_FAILURE() << "no port " << symbol;
      // The caller still gets something to write to, and the write reaches no port.
      return unknown_;
    }
    return controls_[lilv_port_get_index(plugin_, port)];
  }

  // Two tones through the plugin in blocks of kBlock frames, planar.
  std::vector<float> Render() {
    std::vector<float> in[2], out[2];
    for (int c = 0; c < 2; ++c) {
      in[c].resize(kFrames);
      out[c].resize(kFrames);
      for (uint32_t j = 0; j < kFrames; ++j) {
        // The left channel has 440 Hz, the right 660 Hz starting one radian on, so the channels
        // differ and there is a side signal to process.
        in[c][j] = static_cast<float>(0.4 * std::sin(2 * M_PI * (440 + 220 * c) * j / kRate + c));
      }
    }
    lilv_instance_activate(instance_);
    for (uint32_t at = 0; at < kFrames; at += kBlock) {
      for (uint32_t c = 0; c < 2; ++c) {
        lilv_instance_connect_port(instance_, c, in[c].data() + at);
        lilv_instance_connect_port(instance_, 2 + c, out[c].data() + at);
      }
      lilv_instance_run(instance_, kBlock);
    }
    lilv_instance_deactivate(instance_);
    // All left frames, then all right, 20480 floats, so one comparison covers both channels.
    out[0].insert(out[0].end(), out[1].begin(), out[1].end());
    return out[0];
  }

  LilvInstance* get() { return instance_; }

 private:
  LilvWorld* world_;
  const LilvPlugin* plugin_;
  LilvInstance* instance_;
  std::vector<float> controls_;
  float unknown_ = 0;
};

// Compares bits, not values: 0.0 and -0.0 count as different.
bool Same(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

struct Restored {
  Instance* instance;
  LV2_URID floatType;
  std::vector<std::string> symbols;
};

// What jalv and GStreamer do with a preset's port value: write it to the port.
void SetPortValue(const char* symbol, void* user, const void* value, uint32_t size, uint32_t type) {
  auto* r = static_cast<Restored*>(user);
  // Recorded before the checks, which return from this callback alone on failure, so the test's
  // symbol list also shows a refused value.
  r->symbols.push_back(symbol);
  ASSERT_EQ(type, r->floatType) << symbol << ": a preset's values are floats, as the ports are";
  ASSERT_EQ(size, sizeof(float)) << symbol;
  r->instance->control(symbol) = *static_cast<const float*>(value);
}

TEST(Lv2Presets, LilvListsTheFiveAndEachSoundsAsItsPorts) {
  World w;
  ASSERT_NE(w.plugin(), nullptr);
  UridMap map;
  LilvNode* presetClass = lilv_new_uri(w.world(), LV2_PRESETS__Preset);
  LilvNodes* presets = lilv_plugin_get_related(w.plugin(), presetClass);
  lilv_node_free(presetClass);
  ASSERT_EQ(lilv_nodes_size(presets), 5u);

  const char* const labels[] = {"0: Wide", "1: Medium", "2: Default", "3: Medium, two paths",
                                "4: Soft, two paths"};
  std::vector<float> byPorts[5];
  for (int n = 0; n < 5; ++n) {
    Instance direct(w);
    direct.control("preset") = static_cast<float>(n);
    direct.control("strength") = 0;
    byPorts[n] = direct.Render();
  }
  Instance untouched(w);
  const std::vector<float> defaults = untouched.Render();

  std::vector<bool> seen(5, false);
  LILV_FOREACH (nodes, i, presets) {
    const LilvNode* preset = lilv_nodes_get(presets, i);
    const std::string uri = lilv_node_as_uri(preset);
    // Loads the preset's own description into the world, which the state is then built from.
    lilv_world_load_resource(w.world(), preset);
    LilvState* state = lilv_state_new_from_world(w.world(), map.get(), preset);
    ASSERT_NE(state, nullptr) << uri;
    const std::string label = lilv_state_get_label(state);
    const int n = uri.back() - '0';
    // Checked before n indexes any array: "#preset-3" gives '3' - '0' = 3.
    ASSERT_TRUE(n >= 0 && n < 5 && uri == std::string(kUri) + "#preset-" + uri.back()) << uri;
    EXPECT_EQ(label, labels[n]) << uri;
    seen[n] = true;

    // A strength set before the preset is chosen: the preset's own comes back.
    Instance applied(w);
    applied.control("strength") = 40;
    // The float id must come from the same map the state was built with, or the type check would
    // compare unrelated numbers.
    Restored r{&applied, map.get()->map(map.get()->handle, LV2_ATOM__Float), {}};
    lilv_state_restore(state, applied.get(), SetPortValue, &r, 0, nullptr);
    lilv_state_free(state);
    // Sorted so that the order of the callbacks does not matter.
    std::sort(r.symbols.begin(), r.symbols.end());
    EXPECT_EQ(r.symbols, (std::vector<std::string>{"preset", "strength"})) << label;
    EXPECT_TRUE(Same(applied.Render(), byPorts[n])) << label;
    // Only preset 2 may match the untouched defaults, which also proves that the others change the
    // sound.
    EXPECT_EQ(Same(byPorts[n], defaults), n == 2) << label;
  }
  lilv_nodes_free(presets);
  EXPECT_EQ(seen, std::vector<bool>(5, true));
}

}  // namespace
