// libFuzzer entry for the API-sequence fuzzer, also linked into its plain
// replay driver: the exports linked in and the instance open to inspection,
// or on Windows the exports of msenhancer.dll.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz/api_sequence.h"

#if defined(_WIN32)
#include "tests/windows/loaded_library.h"
#endif

namespace {

const msefuzz::EffectApi& Api() {
#if defined(_WIN32)
  static const LoadedLibrary dll;
  if (!dll.Complete()) {
    std::fprintf(stderr, "msenhancer.dll or one of its entry points is missing\n");
    std::exit(1);
  }
  static const msefuzz::EffectApi api = dll.Api();
#else
  static const msefuzz::EffectApi api = msetest::LinkedEffectApi();
#endif
  return api;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  msefuzz::RunApiSequence(Api(), data, size);
  return 0;
}
