// The fuzzer's allocator behind the library's EffectAllocate/EffectRelease:
// counts what is outstanding and refuses to allocate outside InitEffect.
#ifndef MSE_FUZZ_ALLOC_SEAM_H
#define MSE_FUZZ_ALLOC_SEAM_H

namespace msefuzz {

struct AllocationLedger {
  long outstanding;  // blocks allocated and not yet released
  long made;         // blocks allocated since the last reset
  bool allowed;      // true only while InitEffect runs
};

extern AllocationLedger g_ledger;

}  // namespace msefuzz

#endif
