// Two channels of float frames in caller memory, and what the fast chain
// does with them besides filtering: the two layouts it reads and writes
// directly, bit-exact copies, and runs of zero frames.
#ifndef MSE_DSP_FRAMES_H
#define MSE_DSP_FRAMES_H

#include <cstdint>
#include <cstring>

namespace mse {

// Frame j's left sample at left[j * stride], its right sample at
// right[j * stride], stride >= 1. Stride 1 is planar, stride 2 with
// right == left + 1 interleaved stereo; the fast chain reads and writes
// both directly, other strides sample by sample.
struct FrameSource {
  const float* left;
  const float* right;
  int32_t stride;
};
struct FrameSink {
  float* left;
  float* right;
  int32_t stride;
};

// Internal linkage: the AVX-compiled schedule uses these too, and must
// define nothing that the rest of the library could pick up.
namespace {

template <class Frames>
inline Frames From(const Frames& v, int32_t j) {
  return {v.left + j * v.stride, v.right + j * v.stride, v.stride};
}

template <class Frames>
inline bool Planar(const Frames& v) {
  return v.stride == 1;
}

template <class Frames>
inline bool Interleaved(const Frames& v) {
  return v.stride == 2 && v.right == v.left + 1;
}

// Both samples of frame j +0 exactly (not -0, not a NaN). Here, since the
// silence tracker asks it of every block's last frame.
inline bool ZeroFrame(const FrameSource& in, int32_t j) {
  uint32_t l, r;
  std::memcpy(&l, in.left + j * in.stride, sizeof l);
  std::memcpy(&r, in.right + j * in.stride, sizeof r);
  return (l | r) == 0;
}

}  // namespace

// n frames copied bit for bit; in and out may be the same frames.
void CopyFrames(const FrameSource& in, const FrameSink& out, int32_t n);

// dst[0, k) = src[0, k), without handing the copy to the C library.
void CopyFloats(float* dst, const float* src, int32_t k);

// k frames of a planar table (left, right) into the frames of out, and
// back.
void WriteFrames(const FrameSink& out, const float* left, const float* right, int32_t k);
void ReadFrames(const FrameSource& in, float* left, float* right, int32_t k);

// The end of the run of zero frames that starts at i (at most n), and the
// start of the run that ends at n (n itself if frame n - 1 is not a zero
// frame, at least i).
int32_t ZeroRunEnd(const FrameSource& in, int32_t i, int32_t n);
int32_t ZeroRunStart(const FrameSource& in, int32_t i, int32_t n);

}  // namespace mse

#endif
