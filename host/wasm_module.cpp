// The WebAssembly module's one hook into its host: emscripten's allocator
// reports each growth of the memory to it. A page sees the growth itself
// (the memory's buffer is a new one), so the module handles the report here
// and imports nothing.
#include <cstddef>

extern "C" void emscripten_notify_memory_growth(size_t) {}
