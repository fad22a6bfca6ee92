#include "input_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "failure.h"

namespace enhance {

InputFile::InputFile(const std::string& path) : path_(path), file_(sf_open(path.c_str(), SFM_READ, &info_)) {
  if (file_) return;
  if (access(path.c_str(), R_OK) != 0)
    throw Failure(path, std::string("cannot read: ") + std::strerror(errno));
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) throw Failure(path, "cannot read: is a directory");
  throw Failure(path, std::string("unsupported format: ") + sf_strerror(nullptr));
}

InputFile::~InputFile() { sf_close(file_); }

std::size_t InputFile::Read(double* frames, std::size_t count) {
  const sf_count_t n = sf_readf_double(file_, frames, static_cast<sf_count_t>(count));
  if (n > 0) {
    read_ += n;
    return static_cast<std::size_t>(n);
  }
  if (sf_error(file_) != SF_ERR_NO_ERROR)
    throw Failure(path_, std::string("read failed: ") + sf_strerror(file_));
  // A decoder that stops short of the length its header gives has lost the
  // rest, and figures of what is left would pass for the whole file's.
  if (info_.frames > 0 && info_.frames != SF_COUNT_MAX && read_ < info_.frames)
    throw Failure(path_, "read failed: the file ends after " + std::to_string(read_) + " of the " +
                             std::to_string(info_.frames) + " frames it announces");
  return 0;
}

}  // namespace enhance
