// One fuzz input decoded into InitEffect, a sequence of calls and
// Deallocate, with the library's promises checked after every call. Shared
// by the libFuzzer target and the plain replay driver.
#ifndef MSE_FUZZ_API_SEQUENCE_H
#define MSE_FUZZ_API_SEQUENCE_H

#include <cstddef>
#include <cstdint>

#include "tests/support/effect_api.h"

namespace msefuzz {

using msetest::EffectApi;

// Aborts, after a message on stderr, at the first broken promise.
void RunApiSequence(const EffectApi& api, const uint8_t* data, size_t size);

}  // namespace msefuzz

#endif
