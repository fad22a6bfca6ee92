// A host's side of Process: an owned instance handle, sample codecs of the
// test's own, and blocks in the host's layouts with guard bytes around every
// buffer.
#ifndef MSE_TESTS_SUPPORT_HOST_BLOCK_H
#define MSE_TESTS_SUPPORT_HOST_BLOCK_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "msenhancer.h"
#include "tests/support/guarded_buffer.h"

namespace msetest {

struct EffectDeleter {
  void operator()(EffectInstance* e) const { Deallocate(e); }
};
using Effect = std::unique_ptr<EffectInstance, EffectDeleter>;

inline Effect MakeEffect(uint8_t bits, bool interleaved, uint32_t rate = 48000) {
  return Effect(InitEffect(bits, 2, interleaved ? 1 : 0, rate));
}

// Little-endian samples: 16-bit, packed 24-bit (sign-extended on reading)
// and 32-bit float.
inline void Put16(unsigned char* p, int32_t v) {
  p[0] = static_cast<unsigned char>(v & 0xFF);
  p[1] = static_cast<unsigned char>((v >> 8) & 0xFF);
}
inline int32_t Get16(const unsigned char* p) {
  const int32_t u = p[0] | (p[1] << 8);
  return u >= 0x8000 ? u - 0x10000 : u;
}
inline void Put24(unsigned char* p, int32_t v) {
  p[0] = static_cast<unsigned char>(v & 0xFF);
  p[1] = static_cast<unsigned char>((v >> 8) & 0xFF);
  p[2] = static_cast<unsigned char>((v >> 16) & 0xFF);
}
inline int32_t Get24(const unsigned char* p) {
  const int32_t u = p[0] | (p[1] << 8) | (p[2] << 16);
  return u >= 0x800000 ? u - 0x1000000 : u;
}
inline void PutFloat(unsigned char* p, float v) { std::memcpy(p, &v, 4); }
inline float GetFloat(const unsigned char* p) {
  float v;
  std::memcpy(&v, p, 4);
  return v;
}

// One block of `frames` frames. Interleaved: one buffer of frames x channels
// samples. Planar: two channel buffers. `misalign` shifts every buffer off
// its natural alignment.
class HostBlock {
 public:
  HostBlock(size_t frames, int bytesPerSample, bool interleaved, int channels = 2,
            size_t misalign = 0)
      : frames_(frames), bytes_(bytesPerSample), channels_(interleaved ? channels : 2),
        interleaved_(interleaved) {
    const size_t n = interleaved ? 1 : 2;
    const size_t size = interleaved ? frames * channels_ * bytes_ : frames * bytes_;
    for (size_t i = 0; i < n; ++i) buffers_.emplace_back(size, misalign);
  }

  size_t frames() const { return frames_; }
  int channels() const { return channels_; }

  unsigned char* At(int c, size_t j) {
    if (interleaved_) return buffers_[0].data() + (j * channels_ + c) * bytes_;
    return buffers_[c].data() + j * bytes_;
  }

  // A float sample, or an integer sample value, as a double.
  double Get(int c, size_t j) {
    const unsigned char* p = At(c, j);
    if (bytes_ == 2) return Get16(p);
    if (bytes_ == 3) return Get24(p);
    return GetFloat(p);
  }
  void Set(int c, size_t j, double v) {
    unsigned char* p = At(c, j);
    if (bytes_ == 2) {
      Put16(p, static_cast<int32_t>(v));
    } else if (bytes_ == 3) {
      Put24(p, static_cast<int32_t>(v));
    } else {
      PutFloat(p, static_cast<float>(v));
    }
  }
  void Fill(unsigned char byte) {
    for (GuardedBytes& b : buffers_) std::memset(b.data(), byte, b.size());
  }

  // What Process takes for the block from frame `first` on.
  void* Arg(size_t first = 0) {
    if (interleaved_) return At(0, first);
    planar_[0] = At(0, first);
    planar_[1] = At(1, first);
    return planar_;
  }

  // Every sample's bytes, channel by channel, for exact comparisons.
  std::vector<unsigned char> Bytes(int c) {
    std::vector<unsigned char> out;
    for (size_t j = 0; j < frames_; ++j) out.insert(out.end(), At(c, j), At(c, j) + bytes_);
    return out;
  }

  bool GuardsIntact() const {
    for (const GuardedBytes& b : buffers_) {
      if (!b.GuardsIntact()) return false;
    }
    return true;
  }

 private:
  size_t frames_;
  int bytes_;
  int channels_;
  bool interleaved_;
  std::vector<GuardedBytes> buffers_;
  void* planar_[2] = {nullptr, nullptr};
};

// Runs in.frames() frames through `effect` in calls of the given lengths,
// cycling through them.
inline void RunBlocks(EffectInstance* effect, HostBlock& in, HostBlock& out,
                      const std::vector<size_t>& lengths) {
  size_t pos = 0;
  for (size_t k = 0; pos < in.frames(); ++k) {
    size_t n = lengths[k % lengths.size()];
    if (n > in.frames() - pos) n = in.frames() - pos;
    Process(in.Arg(pos), out.Arg(pos), effect, static_cast<uint16_t>(n));
    pos += n;
  }
}

}  // namespace msetest

#endif
