// A sound file read once from start to end, as full-scale doubles.
#ifndef ENHANCE_SOUND_READER_H
#define ENHANCE_SOUND_READER_H

#include <sndfile.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "sound_file.h"

namespace enhance {

class SoundReader {
 public:
  // A path, or "-" for standard input; throws Failure.
  explicit SoundReader(const std::string& path);

  const std::string& path() const { return input_.name(); }  // for messages
  int rate() const { return file_->info().rate; }
  int channels() const { return file_->info().channels; }
  // Its left and right channels.
  std::pair<int, int> frontPair() const { return file_->info().front; }
  // The length its container states exactly; SF_COUNT_MAX when it states
  // none, and only reading it to the end tells.
  std::int64_t announcedFrames() const {
    const std::int64_t exact = file_->info().exactFrames;
    return exact < 0 ? SF_COUNT_MAX : exact;
  }

  // Up to `count` interleaved frames at full scale +-1; 0 at the end.
  // Throws Failure on a read error and when the file ends before the
  // length its container states.
  std::size_t Read(double* frames, std::size_t count);

 private:
  InputFile input_;
  std::unique_ptr<Decoder> file_;
  std::int64_t read_ = 0;
};

}  // namespace enhance

#endif
