#include "sound_reader.h"

#include "failure.h"

namespace enhance {

SoundReader::SoundReader(const std::string& path) : input_(path), file_(input_.Open(info_)) {}

std::size_t SoundReader::Read(double* frames, std::size_t count) {
  const sf_count_t n = sf_readf_double(file_.get(), frames, static_cast<sf_count_t>(count));
  if (n > 0) {
    read_ += n;
    return static_cast<std::size_t>(n);
  }
  if (sf_error(file_.get()) != SF_ERR_NO_ERROR)
    throw Failure(path(), std::string("read failed: ") + sf_strerror(file_.get()));
  // A decoder that stops short of the length its header gives has lost the
  // rest, and figures of what is left would pass for the whole file's.
  if (info_.frames > 0 && info_.frames != SF_COUNT_MAX && read_ < info_.frames)
    throw Failure(path(), "read failed: the file ends after " + std::to_string(read_) + " of the " +
                              std::to_string(info_.frames) + " frames it announces");
  return 0;
}

}  // namespace enhance
