#include <cstdlib>

#include "host/instance.h"

namespace mse {

void* EffectAllocate(size_t bytes) { return std::malloc(bytes); }
void EffectRelease(void* block) { std::free(block); }

}  // namespace mse
