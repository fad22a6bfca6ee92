// enhance: renders sound files through the enhancer and measures its
// response, driving the library only through its public interface.
#include <cstdio>
#include <exception>
#include <string>

#include "commands.h"
#include "failure.h"

int main(int argc, char** argv) {
  using namespace enhance;
  try {
    const std::string first = argc > 1 ? argv[1] : "";
    for (int i = 1; i < kSubcommandCount; ++i)
      if (first == kSubcommands[i].name) return kSubcommands[i].main(argc - 1, argv + 1);
    return kSubcommands[0].main(argc, argv);
  } catch (const Failure& f) {
    std::fprintf(stderr, "enhance: %s\n", f.what());
    return f.status;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "enhance: %s\n", e.what());
    return kExitFailure;
  }
}
