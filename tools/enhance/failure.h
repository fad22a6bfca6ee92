// The one way the tool reports a problem: a single line naming the file (or
// option) and the reason, and an exit status.
#ifndef ENHANCE_FAILURE_H
#define ENHANCE_FAILURE_H

#include <stdexcept>
#include <string>

namespace enhance {

enum ExitStatus { kExitOk = 0, kExitFailure = 1, kExitUsage = 2, kExitInterrupted = 130 };

struct Failure : std::runtime_error {
  Failure(const std::string& subject, const std::string& reason, int status = kExitFailure)
      : std::runtime_error(subject + ": " + reason), status(status) {}
  int status;
  // IN could not be read as sound: not opened, not decoded, or not to its end.
  bool unreadable = false;
};

inline Failure Unreadable(const std::string& subject, const std::string& reason) {
  Failure f(subject, reason);
  f.unreadable = true;
  return f;
}

}  // namespace enhance

#endif
