#include "pending_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "failure.h"

namespace enhance {

namespace {

std::string Directory(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

PendingFile::PendingFile(const std::string& path) : path_(path) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    throw Failure(path, "is a directory");
  // Hidden and beside the target, so that the rename stays on one file system.
  temp_ = Directory(path) + "/." + BaseName(path) + ".XXXXXX";
  std::vector<char> name(temp_.begin(), temp_.end());
  name.push_back('\0');
  fd_ = mkstemp(name.data());
  if (fd_ < 0) throw Failure(path, std::string("cannot write: ") + std::strerror(errno));
  temp_ = name.data();
  // mkstemp creates the file for its owner only; give it the mode a plain
  // create would.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd_, 0666 & ~mask);
}

PendingFile::~PendingFile() {
  if (fd_ >= 0) close(fd_);
  if (!temp_.empty()) unlink(temp_.c_str());
}

void PendingFile::Write(const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw Failure(path_, std::string("cannot write: ") + std::strerror(errno));
    done += static_cast<std::size_t>(n);
  }
}

void PendingFile::Commit() {
  const int fd = fd_;
  fd_ = -1;
  if (close(fd) != 0) throw Failure(path_, std::string("cannot write: ") + std::strerror(errno));
  if (rename(temp_.c_str(), path_.c_str()) != 0)
    throw Failure(path_, std::string("cannot replace: ") + std::strerror(errno));
  temp_.clear();
}

void CheckDistinct(const std::string& in, const std::string& out) {
  struct stat a, b;
  if (stat(in.c_str(), &a) == 0 && stat(out.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
      a.st_ino == b.st_ino)
    throw Failure(out, "is the input file; choose another output", kExitUsage);
}

}  // namespace enhance
