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
  CheckReadToEnd(path(), file_.get(), read_, announced_);
  return 0;
}

}  // namespace enhance
