#include "interrupt.h"

#include <atomic>
#include <csignal>

namespace enhance {

namespace {

// Lock-free, so that a signal handler may set it.
std::atomic<bool> stopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void OnSignal(int) { RequestStop(); }

}  // namespace

void StopOnSignals() {
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
}

void RequestStop() { stopRequested.store(true, std::memory_order_relaxed); }
bool StopRequested() { return stopRequested.load(std::memory_order_relaxed); }

}  // namespace enhance
