// The run directory of `enhance live` ($XDG_RUNTIME_DIR/msenhancer): the
// filter's pid file and log, and the lock the commands take. Everything in
// it is reached through the directory's descriptor and never through a
// symbolic link: a link placed there is replaced or refused, and what it
// points to is left alone.
#ifndef ENHANCE_LIVE_RUNTIME_H
#define ENHANCE_LIVE_RUNTIME_H

#include <optional>
#include <string>

namespace enhance {

class RunDirectory {
 public:
  // Opens `path`, created 0700 where missing (its parent must exist).
  // Throws Failure, saying what to do, where it is a symbolic link, not a
  // directory, not the user's own, or open to the group or to others.
  explicit RunDirectory(const std::string& path);
  ~RunDirectory();
  RunDirectory(const RunDirectory&) = delete;
  RunDirectory& operator=(const RunDirectory&) = delete;

  const std::string& path() const { return path_; }
  std::string PathOf(const char* name) const { return path_ + "/" + name; }

  // Waits until no other command holds the directory's lock, then holds it
  // until destroyed. Throws Failure.
  void Lock() const;

  // The text of the regular file `name`; nullopt where there is none (a
  // link or anything else counts as none). Throws Failure when it cannot
  // be read.
  std::optional<std::string> Read(const char* name) const;
  // Replaces whatever is at `name` with a file holding `text`, in one
  // rename. Throws Failure.
  void Write(const char* name, const std::string& text) const;
  // Removes `name` (a link itself, not what it points to); none is fine.
  void Remove(const char* name) const;
  // A new empty file `name` (what was there removed first), open for
  // writing and closed on exec. Throws Failure.
  int Create(const char* name) const;

 private:
  std::string path_;
  int fd_ = -1;
};

}  // namespace enhance

#endif
