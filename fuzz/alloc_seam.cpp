#include "fuzz/alloc_seam.h"

#include <cstdio>
#include <cstdlib>

#include "host/instance.h"

namespace msefuzz {
AllocationLedger g_ledger = {0, 0, false};
}

namespace mse {

void* EffectAllocate(size_t bytes) {
  if (!msefuzz::g_ledger.allowed) {
    std::fprintf(stderr, "broken promise: allocation of %zu bytes outside InitEffect\n", bytes);
    std::abort();
  }
  void* block = std::malloc(bytes);
  if (block != nullptr) {
    ++msefuzz::g_ledger.outstanding;
    ++msefuzz::g_ledger.made;
  }
  return block;
}

void EffectRelease(void* block) {
  if (block == nullptr) return;
  --msefuzz::g_ledger.outstanding;
  std::free(block);
}

}  // namespace mse
