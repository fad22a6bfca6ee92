// Plain replay driver: runs every file given, or every file in each
// directory given, through the same checks as the fuzzer, without libFuzzer.
// Natively the exports are linked in; on Windows they come from the DLL.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz/api_sequence.h"

#if defined(_WIN32)
#include "tests/windows/loaded_library.h"
#endif

namespace {

bool ReplayFile(const msefuzz::EffectApi& api, const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    std::fprintf(stderr, "cannot read %s\n", path.string().c_str());
    return false;
  }
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(file)),
                                   std::istreambuf_iterator<char>());
  msefuzz::RunApiSequence(api, bytes.data(), bytes.size());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
#if defined(_WIN32)
  LoadedLibrary dll;
  if (!dll.Complete()) {
    std::fprintf(stderr, "msenhancer.dll or one of its entry points is missing\n");
    return 1;
  }
  const msefuzz::EffectApi api = dll.Api();
#else
  const msefuzz::EffectApi api = msetest::LinkedEffectApi();
#endif
  long replayed = 0;
  for (int i = 1; i < argc; ++i) {
    std::filesystem::path arg(argv[i]);
    std::vector<std::filesystem::path> files;
    if (std::filesystem::is_directory(arg)) {
      for (const auto& entry : std::filesystem::directory_iterator(arg)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
      }
    } else {
      files.push_back(arg);
    }
    for (const auto& f : files) {
      if (!ReplayFile(api, f)) return 1;
      ++replayed;
    }
  }
  if (replayed == 0) {
    std::fprintf(stderr, "no inputs replayed\n");
    return 1;
  }
  std::printf("%ld inputs replayed, every promise kept\n", replayed);
  return 0;
}
