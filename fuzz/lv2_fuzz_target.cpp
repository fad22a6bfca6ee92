// libFuzzer entry for the LV2 plugin's fuzzer, also linked into its plain
// replay driver: the plugin's source and the library linked in.
#include <cstddef>
#include <cstdint>

#include "fuzz/lv2_sequence.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  msefuzz::RunLv2Sequence(data, size);
  return 0;
}
