// One fuzz input decoded into InitEffect, a sequence of calls and
// Deallocate, with the library's promises checked after every call. Shared
// by the libFuzzer target and the plain replay driver.
#ifndef MSE_FUZZ_API_SEQUENCE_H
#define MSE_FUZZ_API_SEQUENCE_H

#include <cstddef>
#include <cstdint>

#include "msenhancer.h"

namespace msefuzz {

// The six entry points, as a host holds them: linked directly, or found in a
// loaded DLL.
struct EffectApi {
  decltype(&::InitEffect) initEffect;
  decltype(&::ReinitEffect) reinitEffect;
  decltype(&::Deallocate) deallocate;
  decltype(&::Process) process;
  decltype(&::GetParam) getParam;
  decltype(&::SetParam) setParam;
};

// Aborts, after a message on stderr, at the first broken promise.
void RunApiSequence(const EffectApi& api, const uint8_t* data, size_t size);

}  // namespace msefuzz

#endif
