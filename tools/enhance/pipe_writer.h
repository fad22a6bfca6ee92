// Writing to a pipe, FIFO, socket or terminal whose reader may stall,
// without the writer waiting past an interrupt.
#ifndef ENHANCE_PIPE_WRITER_H
#define ENHANCE_PIPE_WRITER_H

#include <atomic>
#include <thread>

namespace enhance {

// The writer writes to a pipe of this process's own (fd()), which a thread
// empties into `out`: it waits for `out`'s reader in steps of 100 ms, and
// from a stop request on (or a write that failed) it reads on and drops
// what comes, so that the writer never waits for long and sees the stop
// between its writes. `out` is left as it is (no O_NONBLOCK on a
// descriptor other processes may share) and stays the caller's.
class PipeWriter {
 public:
  explicit PipeWriter(int out);  // throws Failure
  ~PipeWriter();                 // what is not handed on yet is dropped
  PipeWriter(const PipeWriter&) = delete;
  PipeWriter& operator=(const PipeWriter&) = delete;

  int fd() const { return in_; }
  // The errno of the first write to `out` that failed; 0 while none did.
  int error() const { return error_.load(); }
  // Closes fd() and waits until what was written to it is handed on, or
  // dropped; then error(), or EINTR where a stop cut the handing on short.
  int Finish();

 private:
  void HandOn(int from);  // on the thread

  int out_, in_ = -1;
  std::atomic<int> error_{0};
  std::atomic<bool> stopped_{false};
  std::thread thread_;
};

}  // namespace enhance

#endif
