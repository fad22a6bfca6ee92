// One pass of a file's frames: read, trimmed, through a fresh effect instance
// (and the resampler around it, when asked) and handed on in order. A render
// hands them to its output file; a measuring pass only looks at them.
#ifndef ENHANCE_STREAM_H
#define ENHANCE_STREAM_H

#include <sndfile.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "decoder.h"
#include "interrupt.h"
#include "samples.h"

namespace enhance {

// How the effect is driven: the same in a render and in a pass that only
// measures it.
struct EffectSettings {
  bool planar = false;
  int block = 480;  // frames per Process call, 1 to MAX_BLOCK_FRAMES
  // Set on the instance only when given: a new instance already holds its
  // defaults, and a preset set again would only restart the filters.
  std::optional<int> preset, strength, fadeMs;
  bool bypass = false;
  std::vector<double> bypassAt;  // seconds; each toggles the bypass under a fade
};

// Everything one pass needs; it holds no state of its own, so passes of
// different files may run on different threads.
struct Pass {
  EffectSettings effect;
  int channels = 2;
  // The file's channels the effect takes as its left and right: the front
  // pair of a file of more channels, the one channel twice for mono.
  int left = 0, right = 1;
  int Source(int c) const { return c == 0 ? left : right; }
  std::uint32_t rate = 48000;  // the file's
  FileKind inKind{16};
  LibFormat lib = LibFormat::S16;  // the format the effect takes in this pass
  // The rate the effect runs at: the file's, or with resampling the designed
  // rate the frames are converted to and back from (the effect then takes
  // float).
  std::uint32_t effectRate = 48000;
  double gain = 1.0;  // trim factor before the effect; exactly 1 is none
  // False: blocks that the effect passes through bypassed take the input
  // untrimmed, so that they are the original as it is. With resampling the
  // trim is then applied at the effect's rate, where the blocks are cut.
  bool trimWhileBypassed = true;
  bool progress = false;           // draw a progress bar on stderr
  // The part of the bar this pass draws, when a render makes more than one
  // (a measuring pass, then the render): the share drawn before it, its own
  // share, and its name, shown beside the bar.
  struct BarPart {
    double from = 0.0, size = 1.0;
    const char* name = "";
  } bar;
  // Called after each block with the frames handed on so far.
  std::function<void(std::int64_t)> progressed;
  // The input's length for the bar (DecodedInfo::frames), and the length
  // its container states exactly (DecodedInfo::exactFrames, -1: none): a
  // pass that ends before that fails.
  std::int64_t announcedFrames = 0, exactFrames = -1;
  std::string inName;                // for messages
};

struct PassStats {
  std::int64_t frames = 0;
  // Relative to full scale, the effect's left and right: IN's samples as
  // the file holds them (before any trim), and what the effect gives back.
  double peakIn = 0.0, peakOut = 0.0;
  std::uint64_t atCeiling = 0;         // integer effect: samples at its limiter's ceiling
  std::uint64_t overFullScale = 0;     // float effect: samples beyond +-1
  std::uint64_t inClips = 0;           // samples saturated on the way into the effect
  std::uint64_t outClips = 0;          // and on the way out (the sink's own count)
  std::uint64_t nonFinite = 0;         // float input: samples not finite, replaced by 0 before the effect
  std::int64_t firstNonFinite = -1;    // the frame of the first of them
  int switches = 0;                    // bypass switches started
  int preset = 0, strength = 0;        // as the instance reports them at the end
};

// Receives the pass's frames in order: left and right as the effect left
// them, at the file's rate, and the input frames they came from, whose
// other channels the effect never sees.
class FrameSink {
 public:
  virtual ~FrameSink() = default;
  virtual void Take(const LibLane (&stereo)[2], const FileFrames& input, std::size_t frames) = 0;
};

// IN's frames for the passes of a render, as the decoder hands them over
// (by `kind`). Where more passes follow and the frames fit in memory (the
// length the header announces within `keepBytes`), a thread of its own
// decodes the whole file into memory ahead of the first pass, which reads
// them from there as they come, and the next passes replay them instead of
// decoding the file again. Otherwise each pass decodes the file as it reads.
class FrameSource {
 public:
  FrameSource(Decoder& file, FileKind kind, int channels, std::size_t keepBytes = 0, std::int64_t announced = 0);
  ~FrameSource();
  FrameSource(const FrameSource&) = delete;
  FrameSource& operator=(const FrameSource&) = delete;

  // Up to `want` interleaved frames into `ints` or `floats`, by the kind;
  // fewer only at the end, 0 there.
  std::size_t Read(std::int32_t* ints, float* floats, std::size_t want);
  // The decoder's reason for a read that failed; empty if none did.
  std::string Error() const;
  // Whether the frames are kept: then Rewind may be called after a pass.
  bool Kept() const { return keeping_; }
  // Reads again from the first frame, from memory.
  void Rewind();

 private:
  struct Chunk {
    std::vector<std::int32_t> ints;
    std::vector<float> floats;
    std::size_t frames = 0;
  };
  void Decode();  // on the decoder's thread

  Decoder& file_;
  FileKind kind_;
  std::size_t width_;
  bool keeping_;
  mutable std::mutex lock_;  // guards what follows, while the decoder runs
  std::condition_variable grown_;
  std::deque<Chunk> chunks_;  // elements stay in place as it grows
  bool ended_ = false, abandoned_ = false;
  std::string error_;
  std::thread decoder_;
  std::size_t chunk_ = 0, offset_ = 0;  // where Read goes on, in the chunks
};

// Runs every frame of `in`, from where it stands, through a fresh instance
// into `sink`. Throws Failure.
PassStats RunPass(const Pass& pass, FrameSource& in, FrameSink& sink);

}  // namespace enhance

#endif
