// An output file that appears only when complete: written under a temporary
// name beside its final path and renamed into place on Commit. Destroying it
// uncommitted removes the temporary file.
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
  void Write(const std::string& text);  // throws Failure
  void Commit();                        // throws Failure

 private:
  std::string path_, temp_;
  int fd_ = -1;
};

// Throws Failure if `out` names the same file as `in` (also through another
// spelling or a hard link) or a directory.
void CheckDistinct(const std::string& in, const std::string& out);

}  // namespace enhance

#endif
