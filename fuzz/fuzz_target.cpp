// libFuzzer entry: the exports linked in, the instance open to inspection.
#include <cstddef>
#include <cstdint>

#include "fuzz/api_sequence.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const msefuzz::EffectApi api = {InitEffect, ReinitEffect, Deallocate,
                                         Process,    GetParam,     SetParam};
  msefuzz::RunApiSequence(api, data, size);
  return 0;
}
