// An output file that appears only when complete: written into an unnamed
// file in the target's directory (O_TMPFILE), which Commit links in as the
// target, or when that exists, under a temporary name that it renames over
// the target at once; so nothing is left however the process ends before. Where the file system has no unnamed files, it is
// written under the temporary name from the start. Destroying it uncommitted
// removes what was written. A target that is not a regular file (a device,
// a FIFO) is written to directly, as it is. As cp does, a symbolic link is
// written through to its target (the link stays), and a file replaced keeps
// its permission bits (and its owner and group where the caller may set
// them).
#ifndef ENHANCE_PENDING_FILE_H
#define ENHANCE_PENDING_FILE_H

#include <string>

namespace enhance {

class PendingFile {
 public:
  // Throws Failure naming `path` when the temporary cannot be created.
  explicit PendingFile(const std::string& path);
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }  // as given
  const std::string& target() const { return target_; }  // where it is written: `path` through its links
  void Write(const std::string& text);  // throws Failure
  void Commit();                        // throws Failure

 private:
  std::string path_, target_, temp_;  // temp_: while a named temporary exists
  int fd_ = -1;
  bool direct_ = false;  // the target itself, which is not a regular file
};

// Throws Failure if `out` names the same file as `in` (also through another
// spelling, a symbolic link or a hard link).
void CheckDistinct(const std::string& in, const std::string& out);

// Whether `path` is written as a stream, in order and without seeking: "-"
// (standard output), or an existing file that is not a regular one (a pipe,
// a device), also through a symbolic link.
bool IsStreamPath(const std::string& path);

}  // namespace enhance

#endif
