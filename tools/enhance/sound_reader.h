// A sound file read once from start to end, as full-scale doubles.
#ifndef ENHANCE_SOUND_READER_H
#define ENHANCE_SOUND_READER_H

#include <sndfile.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "sound_file.h"

namespace enhance {

class SoundReader {
 public:
  // A path, or "-" for standard input; throws Failure.
  explicit SoundReader(const std::string& path);

  const std::string& path() const { return input_.name(); }  // for messages
  int rate() const { return info_.samplerate; }
  int channels() const { return info_.channels; }
  // Its left and right channels (FrontPair).
  std::pair<int, int> frontPair() const { return FrontPair(file_.get(), info_.channels); }
  // As the header gives it; SF_COUNT_MAX when the container does not say.
  std::int64_t announcedFrames() const { return announced_; }

  // Up to `count` interleaved frames at full scale +-1; 0 at the end.
  // Throws Failure on a read error and when the file ends before the
  // length its header announces.
  std::size_t Read(double* frames, std::size_t count);

 private:
  InputFile input_;
  SF_INFO info_{};
  SndFile file_;
  std::int64_t announced_ = AnnouncedFrames(file_.get(), info_);
  std::int64_t read_ = 0;
};

}  // namespace enhance

#endif
