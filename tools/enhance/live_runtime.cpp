/*
 * Holds one directory open and does its file work relative to that descriptor, so a later change
 * of what the path names does not redirect it. The constructor checks owner and mode on the open
 * directory before an object exists; the other methods then share fd_ until the destructor closes
 * it. Write fills a temporary file and renames it into place, while Create removes the old entry
 * and opens a new file under the final name. Failure texts come from errno, which is therefore
 * saved across cleanup calls.
 */
#include "live_runtime.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "failure.h"

namespace enhance {

namespace {

std::string Error(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

RunDirectory::RunDirectory(const std::string& path) : path_(path) {
  // EEXIST passes here whatever the entry is: the open and fstat below decide whether it will do.
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) throw Failure(path, Error("cannot create the directory"));
  fd_ = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd_ < 0) {
    // With O_DIRECTORY and O_NOFOLLOW together a link can fail as ENOTDIR as well as ELOOP, so
    // both get one message.
    if (errno == ELOOP || errno == ENOTDIR)
      throw Failure(path, "is not a directory of its own (a symbolic link, or a file): remove it, and the next "
                          "command creates the directory");
    throw Failure(path, Error("cannot open the directory"));
  }
  struct stat st;
  if (fstat(fd_, &st) != 0) {
    // Closed by hand: a constructor that throws never reaches the destructor.
    close(fd_);
    throw Failure(path, Error("cannot read the directory's owner"));
  }
  // The mask 077 covers group and others: 0755 leaves 055 and is refused as "mode 755", 0700
  // leaves 0 and passes.
  std::string wrong;
  if (st.st_uid != geteuid())
    wrong = "belongs to user " + std::to_string(st.st_uid) + ", not to this user (" + std::to_string(geteuid()) +
            "): another user's files are not to be trusted; remove it";
  else if (st.st_mode & 077)
    wrong = "is open to other users (mode " + std::to_string((st.st_mode >> 6) & 7) +
            std::to_string((st.st_mode >> 3) & 7) + std::to_string(st.st_mode & 7) +
            "): anyone could have placed files there; remove it, or `chmod 700` it if you made it so";
  if (!wrong.empty()) {
    close(fd_);
    throw Failure(path, wrong);
  }
}

RunDirectory::~RunDirectory() {
  if (fd_ >= 0) close(fd_);
}

// flock on the directory itself: there is no lock file to be replaced by a
// link.
void RunDirectory::Lock() const {
  while (flock(fd_, LOCK_EX) != 0)
    if (errno != EINTR) throw Failure(path_, Error("cannot lock"));
}

std::optional<std::string> RunDirectory::Read(const char* name) const {
  // O_NONBLOCK keeps the open from waiting on a FIFO without a writer; the S_ISREG test then turns
  // it away.
  const int fd = openat(fd_, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ELOOP) return std::nullopt;
    throw Failure(PathOf(name), Error("cannot read"));
  }
  struct stat st;
  std::string text;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
      if (n > 0) text.append(buffer, static_cast<std::size_t>(n));
    if (n < 0) {
      const int error = errno;
      close(fd);
      errno = error;
      throw Failure(PathOf(name), Error("cannot read"));
    }
    close(fd);
    return text;
  }
  close(fd);
  return std::nullopt;
}

void RunDirectory::Write(const char* name, const std::string& text) const {
  static const char kCharacters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string temp;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    unsigned char random[6];
    if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) continue;
    temp = std::string(".") + name + ".";
    for (unsigned char r : random) temp += kCharacters[r % (sizeof kCharacters - 1)];
    // O_EXCL makes a taken name fail with EEXIST, and the loop draws another; other errors end it
    // at once.
    fd = openat(fd_, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) throw Failure(PathOf(name), Error("cannot write"));
  std::size_t done = 0;
  // A write may take only part: of 10 bytes with 4 taken, the next starts at byte 4.
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  const int error = errno;
  const bool written = close(fd) == 0 && done == text.size();
  // After a short write its own errno is reported, not what close left.
  if (done != text.size()) errno = error;
  // renameat replaces a link at `name`, never its target.
  if (!written || renameat(fd_, temp.c_str(), fd_, name) != 0) {
    const int error = errno;
    unlinkat(fd_, temp.c_str(), 0);
    errno = error;
    throw Failure(PathOf(name), Error("cannot write"));
  }
}

void RunDirectory::Remove(const char* name) const {
  if (unlinkat(fd_, name, 0) != 0 && errno != ENOENT) throw Failure(PathOf(name), Error("cannot remove"));
}

int RunDirectory::Create(const char* name) const {
  // O_EXCL below fails on an existing entry, so the old one must go first.
  Remove(name);
  const int fd = openat(fd_, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) throw Failure(PathOf(name), Error("cannot create"));
  // The caller owns the descriptor and closes it.
  return fd;
}

}  // namespace enhance
