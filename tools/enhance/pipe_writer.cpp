/*
 * Moves bytes from a private pipe to another descriptor on a thread of its own. The constructor
 * starts HandOn, which reads until the write end is closed; Finish closes that end, joins the
 * thread and only then reads the result. Both sides share the atomics error_ and stopped_.
 */
#include "pipe_writer.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "failure.h"
#include "interrupt.h"

namespace enhance {

PipeWriter::PipeWriter(int out) : out_(out) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) throw Failure("pipe", std::strerror(errno));
  in_ = ends[1];
  thread_ = std::thread([this, from = ends[0]] {
    HandOn(from);
    close(from);
  });
}

PipeWriter::~PipeWriter() {
  // Set before Finish joins, so that the thread drops the rest instead of waiting for a stalled
  // reader.
  stopped_ = true;
  Finish();
}

int PipeWriter::Finish() {
  // A second call, such as the destructor's after an explicit one, skips both steps.
  if (in_ >= 0) {
    close(in_);
    in_ = -1;
  }
  if (thread_.joinable()) thread_.join();
  return error_ ? error_.load() : stopped_ ? EINTR : 0;
}

void PipeWriter::HandOn(int from) {
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const ssize_t n = read(from, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the writer closed its end
    const char* p = buffer.data();
    std::size_t left = static_cast<std::size_t>(n);
    // After an error or a stop this loop is skipped, but the reading goes on, so that a full pipe
    // cannot block the writer.
    while (left > 0 && !error_ && !stopped_) {
      if (StopRequested()) {
        stopped_ = true;
        break;
      }
      pollfd ready{out_, POLLOUT, 0};
      const int polled = poll(&ready, 1, 100);
      if (polled < 0 && errno != EINTR) error_ = errno;
      if (polled <= 0) continue;
      // With room for PIPE_BUF bytes signalled, a write of no more does not
      // wait; a reader that left makes it fail (EPIPE).
      const ssize_t w = write(out_, p, std::min<std::size_t>(left, PIPE_BUF));
      if (w < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (w <= 0) {
        error_ = w < 0 ? errno : EIO;
        break;
      }
      p += w;
      left -= static_cast<std::size_t>(w);
    }
  }
}

}  // namespace enhance
