/*
 * Counts frames while reading, to check the total at the end.
 */
#include "sound_reader.h"

#include "failure.h"

namespace enhance {

// Relies on input_ being declared before file_.
SoundReader::SoundReader(const std::string& path) : input_(path), file_(input_.Open()) {}

std::size_t SoundReader::Read(double* frames, std::size_t count) {
  const std::size_t n = file_->ReadDoubles(frames, count);
  if (n > 0) {
    read_ += static_cast<std::int64_t>(n);
    return n;
  }
  // Only a read of 0 frames gets here, not a short one.
  CheckReadToEnd(path(), file_->Error(), read_, file_->info().exactFrames);
  return 0;
}

}  // namespace enhance
