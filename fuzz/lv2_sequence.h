// One fuzz input decoded into a host's life with the LV2 plugin (instantiate,
// runs of any length, port writes, reactivation, cleanup), the plugin's
// promises checked after every run. Shared by the libFuzzer target and the
// plain replay driver.
#ifndef MSE_FUZZ_LV2_SEQUENCE_H
#define MSE_FUZZ_LV2_SEQUENCE_H

#include <cstddef>
#include <cstdint>

namespace msefuzz {

// Aborts, after a message on stderr, at the first broken promise.
void RunLv2Sequence(const uint8_t* data, size_t size);

}  // namespace msefuzz

#endif
