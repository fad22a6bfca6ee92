#include "pending_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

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

// The file a symbolic link leads to, through every link on the way; `path`
// itself when it is none. A link that leads nowhere is refused, as cp
// refuses it: writing through it would create a file where the link's
// owner chose.
std::string Target(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  std::unique_ptr<char, decltype(&std::free)> real(realpath(path.c_str(), nullptr), &std::free);
  if (!real) {
    if (errno == ENOENT) throw Failure(path, "is a symbolic link to a file that does not exist; not writing through it");
    throw Failure(path, std::string("cannot follow the symbolic link: ") + std::strerror(errno));
  }
  return real.get();
}

// Gives `name` random last six characters and calls `make` with it until it
// does not fail for the name being taken; returns what `make` last returned
// (negative, with errno set, on failure).
template <typename Make>
int WithUniqueName(std::string& name, Make make) {
  static const char kNameCharacters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char random[6];
    ssize_t got;
    do got = getrandom(random, sizeof random, 0);
    while (got < 0 && errno == EINTR);
    if (got != static_cast<ssize_t>(sizeof random)) return -1;
    for (std::size_t i = 0; i < sizeof random; ++i)
      name[name.size() - sizeof random + i] = kNameCharacters[random[i] % (sizeof kNameCharacters - 1)];
    const int result = make(name.c_str());
    if (result >= 0 || errno != EEXIST) return result;
  }
  errno = EEXIST;
  return -1;
}

// The temporary name beside the target: hidden, and in its directory, so
// that the rename stays on one file system.
std::string TemporaryName(const std::string& target) {
  return Directory(target) + "/." + BaseName(target) + ".XXXXXX";
}

// An unnamed file in `dir`, with the mode a plain create gets (0666 less
// the umask); -1 where the file system (or the kernel) has none, or where
// it could not be linked by its descriptor later (no /proc).
int CreateUnnamed(const std::string& dir) {
  if (access("/proc/self/fd", X_OK) != 0) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
}

// What open(2) says where O_TMPFILE is not to be had.
bool NoUnnamedFiles(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

}  // namespace

PendingFile::PendingFile(const std::string& path) : path_(path), target_(Target(path)) {
  struct stat st;
  const bool replacing = stat(target_.c_str(), &st) == 0;
  if (replacing && S_ISDIR(st.st_mode)) throw Failure(path, "is a directory");
  if (replacing && !S_ISREG(st.st_mode)) {
    // A device, a FIFO or a socket is written to as it is: replacing it
    // with a file would take /dev/null, say, from every other program.
    fd_ = open(target_.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd_ < 0) throw Failure(path, std::string("cannot write: ") + std::strerror(errno));
    direct_ = true;
    return;
  }
  fd_ = CreateUnnamed(Directory(target_));
  if (fd_ < 0 && NoUnnamedFiles(errno)) {
    // Created exclusively with the mode a plain create gets: mkstemp would
    // create it for its owner only, and the umask can only be read by
    // setting it, which renders on other threads would see.
    std::string name = TemporaryName(target_);
    fd_ = WithUniqueName(name, [](const char* n) { return open(n, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666); });
    if (fd_ >= 0) temp_ = name;
  }
  if (fd_ < 0) throw Failure(path, std::string("cannot write: ") + std::strerror(errno));
  // A file replaced lends its mode (the set-id bits only while its owner
  // stays); a new one keeps the mode it was created with.
  if (replacing) {
    const bool sameOwner = (st.st_uid == geteuid() && st.st_gid == getegid()) ||
                           fchown(fd_, st.st_uid, st.st_gid) == 0;
    fchmod(fd_, st.st_mode & (sameOwner ? 07777 : 0777));
  }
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
  if (direct_) {
    const int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0) throw Failure(path_, std::string("cannot write: ") + std::strerror(errno));
    return;
  }
  if (temp_.empty()) {
    // The unnamed file is linked in as OUT in one step where there is none,
    // so that nothing can be left behind; else under a temporary name the
    // moment before the rename that replaces OUT.
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    auto link = [&](const char* name) { return linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name, AT_SYMLINK_FOLLOW); };
    if (link(target_.c_str()) == 0) {
      const int fd = fd_;
      fd_ = -1;
      if (close(fd) == 0) return;
      const int error = errno;
      unlink(target_.c_str());
      throw Failure(path_, std::string("cannot write: ") + std::strerror(error));
    }
    std::string name = TemporaryName(target_);
    if (errno != EEXIST || WithUniqueName(name, link) != 0)
      throw Failure(path_, std::string("cannot write: ") + std::strerror(errno));
    temp_ = name;
  }
  const int fd = fd_;
  fd_ = -1;
  if (close(fd) != 0) throw Failure(path_, std::string("cannot write: ") + std::strerror(errno));
  if (rename(temp_.c_str(), target_.c_str()) != 0)
    throw Failure(path_, std::string("cannot replace: ") + std::strerror(errno));
  temp_.clear();
}

void CheckDistinct(const std::string& in, const std::string& out) {
  struct stat a, b;
  if (in != "-" && out != "-" && stat(in.c_str(), &a) == 0 && stat(out.c_str(), &b) == 0 &&
      a.st_dev == b.st_dev && a.st_ino == b.st_ino)
    throw Failure(out, "is the input file; choose another output", kExitUsage);
}

bool IsStreamPath(const std::string& path) {
  struct stat st;
  return path == "-" || (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode));
}

}  // namespace enhance
