// msenhancer.dll loaded at run time, the way a host loads it: by name, each
// entry point found with GetProcAddress and called through a pointer of the
// type the public header declares.
#ifndef MSE_TESTS_WINDOWS_LOADED_LIBRARY_H
#define MSE_TESTS_WINDOWS_LOADED_LIBRARY_H

#include <windows.h>

#include "msenhancer.h"
#include "tests/support/effect_api.h"

struct LoadedLibrary {
  HMODULE module = nullptr;
  decltype(&::InitEffect) initEffect = nullptr;
  decltype(&::ReinitEffect) reinitEffect = nullptr;
  decltype(&::Deallocate) deallocate = nullptr;
  decltype(&::Process) process = nullptr;
  decltype(&::GetParam) getParam = nullptr;
  decltype(&::SetParam) setParam = nullptr;

  LoadedLibrary() {
    module = LoadLibraryA("msenhancer.dll");
    if (module == nullptr) return;
    Find(initEffect, "InitEffect");
    Find(reinitEffect, "ReinitEffect");
    Find(deallocate, "Deallocate");
    Find(process, "Process");
    Find(getParam, "GetParam");
    Find(setParam, "SetParam");
  }
  ~LoadedLibrary() {
    if (module != nullptr) FreeLibrary(module);
  }
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;

  bool Complete() const {
    return initEffect != nullptr && reinitEffect != nullptr && deallocate != nullptr &&
           process != nullptr && getParam != nullptr && setParam != nullptr;
  }

  msetest::EffectApi Api() const {
    return {initEffect, reinitEffect, deallocate, process, getParam, setParam};
  }

  FARPROC Address(const char* name) const { return GetProcAddress(module, name); }

 private:
  template <typename F>
  void Find(F& pointer, const char* name) {
    pointer = reinterpret_cast<F>(reinterpret_cast<void*>(Address(name)));
  }
};

#endif
