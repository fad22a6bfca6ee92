// A sound file opened for reading, with the tool's wording for why it cannot
// be read.
#ifndef ENHANCE_INPUT_FILE_H
#define ENHANCE_INPUT_FILE_H

#include <sndfile.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace enhance {

class InputFile {
 public:
  explicit InputFile(const std::string& path);  // throws Failure
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  const std::string& path() const { return path_; }
  int rate() const { return info_.samplerate; }
  int channels() const { return info_.channels; }
  // As the header gives it; SF_COUNT_MAX when the container does not say.
  std::int64_t announcedFrames() const { return info_.frames; }

  // Up to `count` interleaved frames at full scale +-1; 0 at the end.
  // Throws Failure on a read error and when the file ends before the
  // length its header announces.
  std::size_t Read(double* frames, std::size_t count);

 private:
  std::string path_;
  SF_INFO info_{};
  SNDFILE* file_;
  std::int64_t read_ = 0;
};

}  // namespace enhance

#endif
