// OUT in the containers written through FFmpeg's libraries: ALAC and AAC in
// MP4 (.m4a), WavPack, and FLAC of 16 and 24 bits.
#ifndef ENHANCE_FFMPEG_ENCODER_H
#define ENHANCE_FFMPEG_ENCODER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace enhance {

class FfmpegEncoder {
 public:
  // Writes into the file open at `fd`, which must seek (`seekable`) but for
  // FLAC: MP4's index is written last, and FLAC's length and checksum where
  // the file seeks. `format`: kFormatMp4 with SF_FORMAT_ALAC_16, _24 or
  // kCodecAac; kFormatWavPack with SF_FORMAT_PCM_U8, _16, _24, _32 or
  // SF_FORMAT_FLOAT; SF_FORMAT_FLAC with SF_FORMAT_PCM_16 or _24. Throws
  // Failure naming `name`.
  FfmpegEncoder(int fd, bool seekable, int format, int channels, int rate, const std::string& name);
  ~FfmpegEncoder();
  FfmpegEncoder(const FfmpegEncoder&) = delete;
  FfmpegEncoder& operator=(const FfmpegEncoder&) = delete;

  // IN's strings (SF_STR_TITLE, ... and their values) for the container's
  // tags, before the first frame; the names of those it has no tag for go
  // in `lostStrings`.
  void SetStrings(const std::vector<std::pair<int, std::string>>& strings, std::vector<std::string>& lostStrings);
  // A lossy encoder's quality, 0 (smallest) to 1 (best), before the first
  // frame; false if the encoder takes none.
  bool SetQuality(double quality);
  // Interleaved frames: integers left-justified in 32 bits, floats at full
  // scale, as the format's samples are. Throws Failure.
  void Write(const std::int32_t* frames, std::size_t count);
  void Write(const float* frames, std::size_t count);
  // Encodes what is held back and writes the container's end; throws Failure.
  void Finish();

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace enhance

#endif
