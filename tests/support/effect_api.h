// The six entry points as a host holds them: linked in, or looked up in a
// loaded DLL (tests/windows/loaded_library.h), so that one program serves
// both ways of reaching the library.
#ifndef MSE_TESTS_SUPPORT_EFFECT_API_H
#define MSE_TESTS_SUPPORT_EFFECT_API_H

#include "msenhancer.h"

namespace msetest {

struct EffectApi {
  decltype(&::InitEffect) initEffect;
  decltype(&::ReinitEffect) reinitEffect;
  decltype(&::Deallocate) deallocate;
  decltype(&::Process) process;
  decltype(&::GetParam) getParam;
  decltype(&::SetParam) setParam;
};

// The entry points this program is linked with.
inline EffectApi LinkedEffectApi() {
  return {&::InitEffect, &::ReinitEffect, &::Deallocate,
          &::Process,    &::GetParam,     &::SetParam};
}

}  // namespace msetest

#endif
