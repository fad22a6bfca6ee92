#include "stream.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "failure.h"
#include "msenhancer.h"
#include "resampler.h"
#include "sound_file.h"

namespace enhance {

namespace {

struct InstanceDeleter {
  void operator()(EffectInstance* fx) const { Deallocate(fx); }
};

void Set(EffectInstance* fx, std::uint32_t id, std::int32_t value) { SetParam(fx, id, &value); }

// One instance with the pass's settings, fed in blocks that end where a
// bypass switch is due (switches fall between blocks).
class Effect {
 public:
  explicit Effect(const Pass& p) : block_(static_cast<std::size_t>(p.effect.block)) {
    const std::uint8_t bits = static_cast<std::uint8_t>(LibBits(p.lib));
    const std::uint8_t interleaved = p.effect.planar ? 0 : 1;
    fx_.reset(InitEffect(bits, 2, interleaved, p.effectRate));
    if (!fx_) throw Failure(p.inName, "the effect refused the stream format");
    const EffectSettings& e = p.effect;
    if (e.preset) Set(fx_.get(), PARAM_PRESET, *e.preset);
    if (e.strength) Set(fx_.get(), PARAM_STRENGTH, *e.strength);
    if (e.fadeMs) Set(fx_.get(), PARAM_FADE_TIME, *e.fadeMs);
    if (e.bypass) Set(fx_.get(), PARAM_BYPASS, 1);
    bypassTarget_ = e.bypass;
    for (double t : e.bypassAt) events_.push_back(std::llround(t * p.effectRate));
    std::sort(events_.begin(), events_.end());
    StartDueSwitches();
  }

  // Frames the next call takes at most.
  std::size_t NextBlock() const {
    std::size_t n = block_;
    if (next_ < events_.size()) n = std::min<std::size_t>(n, static_cast<std::size_t>(events_[next_] - pos_));
    return n;
  }

  void Process(void* buffer, std::size_t n) {
    ::Process(buffer, buffer, fx_.get(), static_cast<std::uint16_t>(n));
    pos_ += static_cast<std::int64_t>(n);
    StartDueSwitches();
  }

  // Whether the next block passes through bypassed: the library fixes a
  // block's mode at its start from the state this reads.
  bool Bypassed() const { return GetParam(fx_.get(), PARAM_BYPASS) != 0; }

  void Report(PassStats& stats) const {
    stats.switches = switches_;
    stats.preset = GetParam(fx_.get(), PARAM_PRESET);
    stats.strength = GetParam(fx_.get(), PARAM_STRENGTH);
  }

 private:
  void StartDueSwitches() {
    for (; next_ < events_.size() && events_[next_] <= pos_; ++next_) {
      bypassTarget_ = !bypassTarget_;
      Set(fx_.get(), PARAM_BYPASS, (bypassTarget_ ? 1 : 0) | BYPASS_WITH_FADE);
      ++switches_;
    }
  }

  std::unique_ptr<EffectInstance, InstanceDeleter> fx_;
  std::size_t block_;
  std::vector<std::int64_t> events_;
  std::size_t next_ = 0;
  std::int64_t pos_ = 0;
  bool bypassTarget_ = false;
  int switches_ = 0;
};

// The effect's buffers: one of left and right interleaved, or one for each.
class LibBuffers {
 public:
  LibBuffers(LibFormat lib, bool planar, std::size_t block) : planar_(planar) {
    const std::size_t width = 2;
    const std::size_t bytes = LibBytes(lib);
    if (planar) {
      for (int c = 0; c < 2; ++c) {
        planes_[c].resize(block * bytes);
        pointers_[c] = planes_[c].data();
        lanes_[c] = {lib, planes_[c].data(), 1};
      }
    } else {
      frames_.resize(block * width * bytes);
      for (int c = 0; c < 2; ++c) lanes_[c] = {lib, frames_.data() + static_cast<std::size_t>(c) * bytes, width};
    }
  }
  void* Buffer() { return planar_ ? static_cast<void*>(pointers_) : frames_.data(); }
  const LibLane (&Lanes() const)[2] { return lanes_; }

 private:
  bool planar_;
  std::vector<unsigned char> frames_, planes_[2];
  void* pointers_[2] = {nullptr, nullptr};
  LibLane lanes_[2];
};

// Interleaved file frames of one kind, as read.
class FileBlock {
 public:
  FileBlock(FileKind kind, int channels, std::size_t frames) : kind_(kind), channels_(channels) {
    if (kind.IsFloat()) floats_.resize(frames * static_cast<std::size_t>(channels));
    else ints_.resize(frames * static_cast<std::size_t>(channels));
  }
  FileFrames Frames() { return {kind_, ints_.data(), floats_.data(), channels_}; }
  // Reads up to `want` frames; 0 at the end.
  std::size_t Read(FrameSource& in, std::size_t want) {
    const std::size_t got = in.Read(ints_.data(), floats_.data(), want);
    if (kind_.IsFloat()) ZeroNonFinite(got);
    read_ += static_cast<std::int64_t>(got);
    return got;
  }
  // Samples read so far that were not finite, and the frame of the first.
  void Report(PassStats& stats) const {
    stats.nonFinite = nonFinite_;
    stats.firstNonFinite = firstNonFinite_;
  }

 private:
  // A NaN or an infinity would stay in the effect's filters for good and
  // spoil every later sample: it becomes 0, in every channel alike.
  void ZeroNonFinite(std::size_t frames) {
    const std::size_t width = static_cast<std::size_t>(channels_);
    for (std::size_t i = 0; i < frames * width; ++i) {
      if (std::isfinite(floats_[i])) continue;
      floats_[i] = 0.0f;
      if (nonFinite_++ == 0) firstNonFinite_ = read_ + static_cast<std::int64_t>(i / width);
    }
  }

  FileKind kind_;
  int channels_;
  std::int64_t read_ = 0;
  std::uint64_t nonFinite_ = 0;
  std::int64_t firstNonFinite_ = -1;
  std::vector<std::int32_t> ints_;
  std::vector<float> floats_;
};

// Interleaved frames waiting their turn, first in first out.
template <typename T>
class FrameQueue {
 public:
  explicit FrameQueue(std::size_t width) : width_(width) {}
  std::size_t Frames() const { return (data_.size() - head_) / width_; }
  T* Front() { return data_.data() + head_; }
  std::vector<T>& Tail() { return data_; }  // append whole frames
  void Push(const T* frames, std::size_t count) { data_.insert(data_.end(), frames, frames + count * width_); }
  void Pop(std::size_t count) {
    head_ += count * width_;
    if (head_ > data_.size() / 2) {  // keep the storage from growing with the stream
      data_.erase(data_.begin(), data_.begin() + static_cast<std::ptrdiff_t>(head_));
      head_ = 0;
    }
  }

 private:
  std::size_t width_, head_ = 0;
  std::vector<T> data_;
};

// One bar for the whole render: each pass draws its part of it.
class Progress {
 public:
  explicit Progress(const Pass& p)
      : on_(p.progress && p.announcedFrames > 3LL * p.rate), total_(p.announcedFrames), part_(p.bar) {}
  void Update(std::int64_t done) {
    if (!on_) return;
    const double share = static_cast<double>(std::min(done, total_)) / static_cast<double>(total_);
    const int percent = static_cast<int>(100.0 * (part_.from + part_.size * share));
    if (percent == shown_) return;
    shown_ = percent;
    const int width = 40, filled = percent * width / 100;
    std::fprintf(stderr, "\r[%.*s%*s] %3d%% %s", filled, "########################################",
                 width - filled, "", percent, part_.name);
    std::fflush(stderr);
  }
  ~Progress() {
    if (on_ && shown_ >= 0) std::fprintf(stderr, "\r%*s\r", 48 + static_cast<int>(std::strlen(part_.name)), "");
  }

 private:
  bool on_;
  std::int64_t total_;
  Pass::BarPart part_;
  int shown_ = -1;
};

void CheckStop(const Pass& p) {
  if (StopRequested()) throw Failure(p.inName, "interrupted; nothing written", kExitInterrupted);
}

// The channels the effect takes, into its buffers; the file's own peak in
// them, before any trim, is measured on the way.
void TakeInput(const Pass& p, const FileFrames& frames, const LibLane (&lanes)[2], std::size_t n, double gain,
               PassStats& stats, Clips& clips) {
  const std::optional<FileLane> from = BothAsOne(frames, p.left, p.right);
  const std::optional<LibLane> to = BothAsOne(lanes);
  if (from && to) {
    stats.peakIn = std::max(stats.peakIn, ToLibrary(*from, *to, 2 * n, clips, gain));
    return;
  }
  for (int c = 0; c < 2; ++c)
    stats.peakIn = std::max(stats.peakIn, ToLibrary(frames.Lane(p.Source(c)), lanes[c], n, clips, gain));
}

// The statistics of what the effect gives back, before the sink has it.
void Observe(const LibLane (&lanes)[2], std::size_t n, PassStats& stats) {
  auto add = [&stats](const LaneLevels& l) {
    stats.peakOut = std::max(stats.peakOut, l.peak);
    stats.atCeiling += l.atCeiling;
    stats.overFullScale += l.overFullScale;
  };
  if (const std::optional<LibLane> both = BothAsOne(lanes)) {
    add(Levels(*both, 2 * n));
    return;
  }
  for (const LibLane& lane : lanes) add(Levels(lane, n));
}

// The effect at the file's rate: each block read is converted, processed in
// place and handed on.
void RunDirect(const Pass& p, FrameSource& in, FrameSink& sink, PassStats& stats, Clips& clips) {
  Effect fx(p);
  const std::size_t block = static_cast<std::size_t>(p.effect.block);
  FileBlock input(p.inKind, p.channels, block);
  LibBuffers lib(p.lib, p.effect.planar, block);
  Progress progress(p);
  for (;;) {
    CheckStop(p);
    const std::size_t n = input.Read(in, fx.NextBlock());
    if (n == 0) break;
    const FileFrames frames = input.Frames();
    const double gain = p.trimWhileBypassed || !fx.Bypassed() ? p.gain : 1.0;
    TakeInput(p, frames, lib.Lanes(), n, gain, stats, clips);
    fx.Process(lib.Buffer(), n);
    Observe(lib.Lanes(), n, stats);
    sink.Take(lib.Lanes(), frames, n);
    stats.frames += static_cast<std::int64_t>(n);
    progress.Update(stats.frames);
    if (p.progressed) p.progressed(stats.frames);
  }
  fx.Report(stats);
  input.Report(stats);
}

// The effect at another rate: left and right are converted to float,
// resampled to the effect's rate, processed in blocks as at any rate,
// resampled back and handed on with the input frames they line up with. The
// output has the input's length: the input is followed by a few frames of
// silence, so that the way back yields at least as many frames, and cut
// there.
void RunResampled(const Pass& p, FrameSource& in, FrameSink& sink, PassStats& stats, Clips& clips) {
  Effect fx(p);
  const std::size_t block = static_cast<std::size_t>(p.effect.block);
  FileBlock input(p.inKind, p.channels, block);
  LibBuffers lib(LibFormat::F32, p.effect.planar, block);
  Resampler there(p.rate, p.effectRate), back(p.effectRate, p.rate);
  FrameQueue<float> atEffectRate(2), processed(2);
  // Input frames (all channels) not yet handed on, with their samples.
  FrameQueue<std::int32_t> waitingInts(static_cast<std::size_t>(p.channels));
  FrameQueue<float> waitingFloats(static_cast<std::size_t>(p.channels));
  std::vector<float> stereo(2 * block);
  const LibLane stereoLanes[2] = {{LibFormat::F32, reinterpret_cast<unsigned char*>(stereo.data()), 2},
                                  {LibFormat::F32, reinterpret_cast<unsigned char*>(stereo.data() + 1), 2}};
  const std::size_t padding = static_cast<std::size_t>(std::ceil(double(p.rate) / p.effectRate)) + 2;
  Progress progress(p);
  std::int64_t read = 0;
  bool ended = false;

  // Runs what has arrived at the effect's rate through the effect, in blocks
  // cut as without resampling; the last, short one only at the end.
  auto runEffect = [&](bool all) {
    for (;;) {
      const std::size_t n = std::min(fx.NextBlock(), atEffectRate.Frames());
      if (n == 0 || (!all && n < fx.NextBlock())) return;
      const float* from = atEffectRate.Front();
      // The trim here, when bypassed blocks go untrimmed: each sample times
      // the factor in double, rounded once to float.
      const double gain = p.trimWhileBypassed || fx.Bypassed() ? 1.0 : p.gain;
      for (int c = 0; c < 2; ++c) {
        const LibLane& lane = lib.Lanes()[c];
        for (std::size_t j = 0; j < n; ++j) {
          float x = from[2 * j + static_cast<std::size_t>(c)];
          if (gain != 1.0) x = static_cast<float>(x * gain);
          std::memcpy(lane.base + j * lane.stride * 4, &x, 4);
        }
      }
      fx.Process(lib.Buffer(), n);
      for (std::size_t j = 0; j < n; ++j)
        for (int c = 0; c < 2; ++c) {
          const LibLane& lane = lib.Lanes()[c];
          float x;
          std::memcpy(&x, lane.base + j * lane.stride * 4, 4);
          stereo[2 * j + static_cast<std::size_t>(c)] = x;
        }
      atEffectRate.Pop(n);
      back.Push(stereo.data(), n, processed.Tail());
    }
  };
  // Hands on what has come back, never past the input's length.
  auto handOn = [&] {
    for (;;) {
      const std::int64_t left = read - stats.frames;
      const std::size_t n = std::min({processed.Frames(), block, static_cast<std::size_t>(left)});
      if (n == 0) return;
      std::memcpy(stereo.data(), processed.Front(), 2 * n * sizeof(float));
      const FileFrames waiting{p.inKind, waitingInts.Front(), waitingFloats.Front(), p.channels};
      Observe(stereoLanes, n, stats);
      sink.Take(stereoLanes, waiting, n);
      processed.Pop(n);
      (p.inKind.IsFloat() ? static_cast<void>(waitingFloats.Pop(n)) : waitingInts.Pop(n));
      stats.frames += static_cast<std::int64_t>(n);
      progress.Update(stats.frames);
      if (p.progressed) p.progressed(stats.frames);
    }
  };

  while (!ended) {
    CheckStop(p);
    const std::size_t n = input.Read(in, block);
    if (n > 0) {
      read += static_cast<std::int64_t>(n);
      const FileFrames frames = input.Frames();
      TakeInput(p, frames, stereoLanes, n, p.trimWhileBypassed ? p.gain : 1.0, stats, clips);
      if (p.inKind.IsFloat()) waitingFloats.Push(frames.floats, n);
      else waitingInts.Push(frames.ints, n);
      there.Push(stereo.data(), n, atEffectRate.Tail());
    } else {
      ended = true;
      const std::vector<float> silence(2 * padding, 0.0f);
      there.Push(silence.data(), padding, atEffectRate.Tail());
      there.Finish(atEffectRate.Tail());
      // The frames handed on never reach the padding: nothing to queue.
    }
    runEffect(ended);
    if (ended) back.Finish(processed.Tail());
    handOn();
  }
  if (stats.frames != read)
    throw Failure(p.inName, "the resampler returned " + std::to_string(read - stats.frames) +
                                " frames too few");
  fx.Report(stats);
  input.Report(stats);
}

// Frames the decoder hands on at a time.
constexpr std::size_t kChunkFrames = 1 << 13;

}  // namespace

FrameSource::FrameSource(Decoder& file, FileKind kind, int channels, std::size_t keepBytes, std::int64_t announced)
    : file_(file), kind_(kind), width_(static_cast<std::size_t>(channels)),
      keeping_(keepBytes > 0 && announced > 0 && static_cast<std::uint64_t>(announced) <= keepBytes / 4 / width_) {
  if (keeping_) decoder_ = std::thread([this] { Decode(); });
}

FrameSource::~FrameSource() {
  if (!decoder_.joinable()) return;
  {
    const std::lock_guard<std::mutex> hold(lock_);
    abandoned_ = true;
  }
  decoder_.join();
}

void FrameSource::Decode() {
  for (;;) {
    Chunk c;
    const std::size_t samples = kChunkFrames * width_;
    if (kind_.IsFloat()) c.floats.resize(samples);
    else c.ints.resize(samples);
    // The decoder gives fewer frames than asked only at the end.
    c.frames = StopRequested()   ? 0
               : kind_.IsFloat() ? file_.ReadFloats(c.floats.data(), kChunkFrames)
                                 : file_.ReadInts(c.ints.data(), kChunkFrames);
    const bool end = c.frames < kChunkFrames;
    {
      const std::lock_guard<std::mutex> hold(lock_);
      if (abandoned_) return;
      if (c.frames > 0) chunks_.push_back(std::move(c));
      if (end) {
        ended_ = true;
        error_ = file_.Error();
      }
    }
    grown_.notify_all();
    if (end) return;
  }
}

std::size_t FrameSource::Read(std::int32_t* ints, float* floats, std::size_t want) {
  if (!Kept()) {
    const std::size_t got = kind_.IsFloat() ? file_.ReadFloats(floats, want) : file_.ReadInts(ints, want);
    if (got < want && error_.empty()) error_ = file_.Error();
    return got;
  }
  std::size_t done = 0;
  while (done < want) {
    const Chunk* c = nullptr;
    {
      std::unique_lock<std::mutex> hold(lock_);
      grown_.wait(hold, [this] { return chunk_ < chunks_.size() || ended_; });
      if (chunk_ == chunks_.size()) break;  // the end
      c = &chunks_[chunk_];
    }
    const std::size_t n = std::min(want - done, c->frames - offset_);
    const std::size_t from = offset_ * width_, to = done * width_;
    if (kind_.IsFloat()) std::copy_n(c->floats.begin() + static_cast<std::ptrdiff_t>(from), n * width_, floats + to);
    else std::copy_n(c->ints.begin() + static_cast<std::ptrdiff_t>(from), n * width_, ints + to);
    done += n;
    offset_ += n;
    if (offset_ == c->frames) {
      ++chunk_;
      offset_ = 0;
    }
  }
  return done;
}

std::string FrameSource::Error() const {
  const std::lock_guard<std::mutex> hold(lock_);
  return error_;
}

void FrameSource::Rewind() {
  if (decoder_.joinable()) decoder_.join();  // it has ended: the pass read every frame
  chunk_ = 0;
  offset_ = 0;
}

PassStats RunPass(const Pass& p, FrameSource& in, FrameSink& sink) {
  PassStats stats;
  Clips clips;
  if (p.effectRate == p.rate) RunDirect(p, in, sink, stats, clips);
  else RunResampled(p, in, sink, stats, clips);
  stats.inClips = clips.count;
  CheckStop(p);  // a decoder ahead of the pass stops short when interrupted
  CheckReadToEnd(p.inName, in.Error(), stats.frames, p.exactFrames);
  return stats;
}

}  // namespace enhance
