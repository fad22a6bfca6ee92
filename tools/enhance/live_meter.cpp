/*
 * Captures the sound before and after the effect with two PipeWire streams and prints level and
 * stereo figures from running sums. The stream callback adds each frame to its Tap's current
 * block; a quarter-second timer closes the blocks, drops those older than the window and prints
 * the sum of the rest. Both callbacks run on the one client loop, as the streams do not ask for
 * real-time processing, so the Taps need no lock. The loop ends at the time limit, at a signal or
 * when the server goes.
 */
#include "live_meter.h"

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>

#include "failure.h"
#include "live_pipewire.h"
#include "live_settings.h"

namespace enhance {

namespace {

// Sums over frames of stereo: mid is (L + R) / 2 and side (L - R) / 2, so
// their energies are (LL + RR + 2 LR) / 4 and (LL + RR - 2 LR) / 4.
struct Sums {
  // Sums of L*L, R*R and L*R, and the largest absolute sample. Blocks of these add up exactly as
  // if the frames had been summed together, except the peak, which takes the maximum.
  double ll = 0, rr = 0, lr = 0, peak = 0;
  std::uint64_t frames = 0;

  void Add(const Sums& o) {
    ll += o.ll;
    rr += o.rr;
    lr += o.lr;
    peak = std::max(peak, o.peak);
    frames += o.frames;
  }
  // Mean square of left and right at full scale +-1, in dB (a full-scale
  // sine: -3 dB).
  double LevelDb() const { return 10 * std::log10((ll + rr) / (2.0 * static_cast<double>(frames))); }
  // 0/0, thus NaN, when a channel is silent; Figures tests for that before it prints.
  double Correlation() const { return lr / std::sqrt(ll * rr); }
  // With R at half of L, say 0.5 and 0.25, a frame gives ll 0.25, rr 0.0625, lr 0.125: 0.0625 /
  // 0.5625 is -9.5 dB, while the correlation is still 1. Equal channels give minus infinity.
  double SideToMidDb() const { return 10 * std::log10((ll + rr - 2 * lr) / (ll + rr + 2 * lr)); }
};

// One capture stream and what it measured, in blocks of a quarter second.
struct Tap {
  pw_stream* stream = nullptr;
  // Linked into the stream's listener list, so a Tap must stay at its address while the stream
  // lives.
  spa_hook listener{};
  Sums current;
  std::deque<Sums> blocks;

  Sums Window() const {
    Sums all;
    for (const auto& b : blocks) all.Add(b);
    return all;
  }
};

// Static, because the stream keeps the pointer to these events and does not copy them.
const pw_stream_events kTapEvents = [] {
  pw_stream_events e{};
  e.version = PW_VERSION_STREAM_EVENTS;
  e.process = [](void* data) {
    auto* tap = static_cast<Tap*>(data);
    pw_buffer* buffer = pw_stream_dequeue_buffer(tap->stream);
    if (!buffer) return;
    const spa_data& d = buffer->buffer->datas[0];
    if (d.data && d.chunk) {
      const auto* samples = reinterpret_cast<const float*>(static_cast<const std::uint8_t*>(d.data) + d.chunk->offset);
      // Bytes to stereo frames of two floats, 8 bytes each: a chunk of 8192 bytes holds 1024
      // frames.
      const std::uint32_t frames = std::min(d.chunk->size, d.maxsize - d.chunk->offset) / (2 * sizeof(float));
      for (std::uint32_t i = 0; i < frames; ++i) {
        const double l = samples[2 * i], r = samples[2 * i + 1];
        // One NaN or infinity would spoil the sums of its block, and so the figures for as long as
        // the block is in the window.
        if (!std::isfinite(l) || !std::isfinite(r)) continue;
        tap->current.ll += l * l;
        tap->current.rr += r * r;
        tap->current.lr += l * r;
        tap->current.peak = std::max({tap->current.peak, std::fabs(l), std::fabs(r)});
        ++tap->current.frames;
      }
    }
    // Returned on each path that dequeued one, even when nothing was read; a stream whose buffers
    // are not given back runs dry.
    pw_stream_queue_buffer(tap->stream, buffer);
  };
  return e;
}();

std::string Figures(const Sums& s, bool level) {
  // Also keeps LevelDb from dividing by zero frames or taking the logarithm of 0.
  if (s.frames == 0 || s.ll + s.rr == 0) return "silent";
  char text[160];
  const double correlation = s.Correlation();
  if (level)
    std::snprintf(text, sizeof text, "level %.1f dB (peak %.1f dB), ", s.LevelDb(), 20 * std::log10(s.peak));
  else
    text[0] = '\0';
  std::string out = text;
  if (std::isfinite(correlation))
    std::snprintf(text, sizeof text, "correlation %.2f, side to mid %.1f dB", correlation, s.SideToMidDb());
  else
    std::snprintf(text, sizeof text, "one channel silent");
  return out + text;
}

}  // namespace

// `client` is declared before `m`, so the streams are destroyed first and the connection they
// belong to after them.
int LiveMeter(double seconds, double window) {
  {
    PipeWire pw;
    if (!pw.FindNode(kLiveOutputName))
      throw Failure("live meter", "the effect is not playing: `enhance live on` starts it, `enhance live status` "
                                  "says what is wrong");
  }
  ClientLoop client;
  if (!client.Core()) throw Failure("live meter", std::string("cannot connect to PipeWire: ") + std::strerror(errno));
  pw_loop* loop = client.Loop();
  struct Taps {
    Tap before, after;
    // Runs on a throw half-way as well, when the second stream may still be null.
    ~Taps() {
      for (Tap* t : {&before, &after})
        if (t->stream) {
          spa_hook_remove(&t->listener);
          pw_stream_destroy(t->stream);
        }
    }
  } m;
  {
    // After the effect, its output stream; before, its sink's monitor.
    // Passive: the meter keeps no device awake.
    for (Tap* t : {&m.before, &m.after}) {
      const bool before = t == &m.before;
      pw_properties* props = pw_properties_new(
          PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_NODE_NAME,
          before ? "enhance_live_meter.before" : "enhance_live_meter.after", PW_KEY_TARGET_OBJECT,
          before ? kLiveSinkName : kLiveOutputName, PW_KEY_NODE_PASSIVE, "true", PW_KEY_NODE_DONT_RECONNECT, "true",
          nullptr);
      if (before) pw_properties_set(props, PW_KEY_STREAM_CAPTURE_SINK, "true");
      // The stream takes ownership of `props`, so they are not freed here.
      t->stream = pw_stream_new(client.Core(), "enhance live meter", props);
      if (!t->stream) throw Failure("live meter", std::string("cannot make a stream: ") + std::strerror(errno));
      pw_stream_add_listener(t->stream, &t->listener, &kTapEvents, t);
      std::uint8_t buffer[512];
      spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
      spa_audio_info_raw info{};
      // The only format offered, interleaved float stereo, is what the process callback relies on
      // when it reads samples[2 * i]. The rate is left unset, so the stream runs at the graph's.
      info.format = SPA_AUDIO_FORMAT_F32;
      info.channels = 2;
      info.position[0] = SPA_AUDIO_CHANNEL_FL;
      info.position[1] = SPA_AUDIO_CHANNEL_FR;
      const spa_pod* params[] = {spa_format_audio_raw_build(&b, SPA_PARAM_EnumFormat, &info)};
      if (pw_stream_connect(t->stream, PW_DIRECTION_INPUT, PW_ID_ANY,
                            static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS),
                            params, 1) < 0)
        throw Failure("live meter", std::string("cannot connect a stream: ") + std::strerror(errno));
    }

    struct Clock {
      ClientLoop* client;
      Taps* m;
      double seconds, window;
      int ticks = 0;
      bool terminal = isatty(STDOUT_FILENO);
    } clock{&client, &m, seconds, window};
    spa_source* timer = pw_loop_add_timer(
        loop,
        [](void* data, std::uint64_t) {
          auto* c = static_cast<Clock*>(data);
          ++c->ticks;
          for (Tap* t : {&c->m->before, &c->m->after}) {
            // Closes the block, silent or not, so that the window covers time and not just sound.
            // A window of 3 s keeps 12 blocks.
            t->blocks.push_back(t->current);
            t->current = Sums{};
            while (static_cast<double>(t->blocks.size()) > c->window * 4) t->blocks.pop_front();
          }
          // 0 seconds means no end; 2 seconds end at the 8th tick.
          const bool end = c->seconds > 0 && c->ticks >= c->seconds * 4;
          // Off a terminal only each fourth tick prints, and the last one even if it falls
          // between.
          if (!c->terminal && !end && c->ticks % 4 != 0) return;
          const std::string line = "out: " + Figures(c->m->after.Window(), true) +
                                   "; in: " + Figures(c->m->before.Window(), false);
          if (c->terminal)
            std::printf("\r%s\033[K%s", line.c_str(), end ? "\n" : "");
          else
            std::printf("%s\n", line.c_str());
          std::fflush(stdout);
          if (end) c->client->Quit();
        },
        &clock);
    timespec quarter{0, 250000000};
    pw_loop_update_timer(loop, timer, &quarter, &quarter, false);
    client.Run();
    // After a signal the cursor is still on the line being rewritten; at the time limit the
    // callback has already ended it.
    if (clock.terminal && !(seconds > 0 && clock.ticks >= seconds * 4)) std::printf("\n");
    // Before `clock` goes out of scope, since the timer holds a pointer to it.
    pw_loop_destroy_source(loop, timer);
  }
  if (client.Lost()) throw Failure("live meter", "the connection to PipeWire is lost");
  return kExitOk;
}

}  // namespace enhance
