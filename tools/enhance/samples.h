// Sample formats of the effect's buffers and the conversions between them and
// the samples libsndfile hands over.
#ifndef ENHANCE_SAMPLES_H
#define ENHANCE_SAMPLES_H

#include <cstddef>
#include <cstdint>
#include <optional>

// Where the machine has AVX2, a function so marked runs in its wider
// vectors and instructions (a maximum of unsigned words, conversions
// between doubles and integers, four doubles at a time); the results are
// the same integers and floats either way. The loops it calls are inlined
// into each version.
#if defined(__x86_64__) && defined(__GNUC__)
#define ENHANCE_VECTOR_CLONES __attribute__((target_clones("avx2", "default"), flatten))
#else
#define ENHANCE_VECTOR_CLONES
#endif

namespace enhance {

// The formats the library takes per call.
enum class LibFormat { S16, S24, F32 };

int LibBits(LibFormat f);           // bitsPerSample for InitEffect: 16, 24, 32
std::size_t LibBytes(LibFormat f);  // bytes per sample: 2, 3, 4
const char* LibName(LibFormat f);   // "16-bit", "24-bit", "32-bit float"

// Largest magnitude the integer path writes for a processed sample at full
// gain: its limiter clamps to 0.99000001 of full scale. 0 for float, whose
// path does not limit.
std::int32_t LimiterCeiling(LibFormat f);

// How libsndfile hands a file's samples over: integers of `bits` significant
// bits (8 to 32) left-justified in an int32 word (sf_readf_int), or floats
// at full scale +-1 (sf_readf_float) when `bits` is 0.
struct FileKind {
  int bits;
  bool IsFloat() const { return bits == 0; }
};

// One channel of libsndfile's interleaved frames: sample j at [j * stride].
// Only the member that matches the kind is used.
struct FileLane {
  FileKind kind;
  std::int32_t* ints;
  float* floats;
  std::size_t stride;
};

// Interleaved frames as libsndfile hands them over, `channels` samples a
// frame; only the member that matches the kind is used.
struct FileFrames {
  FileKind kind;
  std::int32_t* ints;
  float* floats;
  int channels;
  FileLane Lane(int c) const {
    const std::size_t stride = static_cast<std::size_t>(channels);
    return kind.IsFloat() ? FileLane{kind, nullptr, floats + c, stride} : FileLane{kind, ints + c, nullptr, stride};
  }
};

// One channel of a library buffer: sample j starts at byte
// (j * stride) * LibBytes(format) from base, stride counting samples.
struct LibLane {
  LibFormat format;
  unsigned char* base;
  std::size_t stride;
};

// Samples that had to be saturated (or a NaN replaced by 0) on the way.
struct Clips {
  std::uint64_t count = 0;
};

// `frames` samples of one channel from the file into the library buffer, and
// back. The mappings are given beside the code. `gain` is the trim: exactly 1
// leaves the samples as they are; any other factor multiplies each sample,
// taken as a fraction of full scale, in double precision, and the product is
// rounded once to the library's format. ToLibrary returns the largest
// magnitude among the file's samples (before the trim), relative to their
// full scale (2^(bits - 1), or 1.0 for float); a NaN never raises it.
double ToLibrary(FileLane from, LibLane to, std::size_t frames, Clips& clips, double gain = 1.0);
void FromLibrary(LibLane from, FileLane to, std::size_t frames, Clips& clips);

// Two stereo pairs of a file's frames, each a lane of 2 * `frames` samples
// (left and right in turn, as BothAsOne gives them), as floats at full
// scale, four a frame: a's left and right, then b's. Each sample maps as
// ToLibrary maps it into a float library lane.
void PairsToFloats(FileLane a, FileLane b, std::size_t frames, float* to);

// What one channel of a library buffer holds: its largest magnitude relative
// to full scale (32768, 8388608 or 1.0; a NaN never raises it), and the
// samples at the limiter's ceiling (integers) or beyond full scale (float).
struct LaneLevels {
  double peak = 0.0;
  std::uint64_t atCeiling = 0, overFullScale = 0;
  std::uint64_t nonFinite = 0;  // float: samples NaN or infinite, which the peak leaves out
};
LaneLevels Levels(LibLane lane, std::size_t frames);

// The left and right of an interleaved stereo buffer as one lane of twice
// the frames, sample after sample, where they are that (each conversion and
// measure above then takes one pass over both, without strides); nothing
// otherwise. For a file's frames, `left` and `right` must be its channels 0
// and 1 of two.
std::optional<LibLane> BothAsOne(const LibLane (&lanes)[2]);
std::optional<FileLane> BothAsOne(const FileFrames& frames, int left, int right);

}  // namespace enhance

#endif
