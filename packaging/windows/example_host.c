/*
 * example_host.c: the two ways a Windows host reaches msenhancer.dll.
 *
 *   1. Linked through the import library: the calls below by their plain
 *      names, bound when the program starts.
 *   2. Loaded by name at run time: LoadLibrary("msenhancer.dll") and one
 *      GetProcAddress per function, called through pointers of the header's
 *      types.
 *
 * Each way runs one block of 480 stereo float frames (a tone, wider on the
 * left than on the right) through preset 3 at 48000 Hz. The program prints
 * what the calls returned and exits with 0 when both ways gave the same
 * output, byte for byte, and the effect changed the signal.
 *
 * From the unpacked archive, with mingw-w64 (x86_64-w64-mingw32-gcc for
 * the x64 archive):
 *   i686-w64-mingw32-gcc -std=c99 -Wall -Wextra -Iinclude example/example_host.c \
 *       -Llib -lmsenhancer -o bin/example_host.exe
 * or with MSVC:
 *   cl /I include example\example_host.c lib\msenhancer.lib /Fe:bin\example_host.exe
 *   bin\example_host.exe        (or: wine bin/example_host.exe)
 */
#include <windows.h>

#include <math.h>
#include <stdio.h>
#include <string.h>

#include "msenhancer.h"

#define FRAMES 480

/* The entry points as the header declares them. */
typedef struct {
  EffectInstance *(MSE_CALL *initEffect)(uint8_t, uint8_t, uint8_t, uint32_t);
  int32_t (MSE_CALL *deallocate)(EffectInstance *);
  int32_t (MSE_CALL *process)(const void *, void *, EffectInstance *, uint16_t);
  int32_t (MSE_CALL *getParam)(const EffectInstance *, uint32_t);
  int32_t (MSE_CALL *setParam)(EffectInstance *, uint32_t, const int32_t *);
} Effect;

/* One instance, one block: returns 0 when every call did what it should. */
static int RunBlock(const char *how, const Effect *fx, const float *in, float *out) {
  EffectInstance *instance = fx->initEffect(32, 2, 1, 48000); /* float, stereo, interleaved */
  if (instance == NULL) {
    printf("%s: InitEffect returned NULL\n", how);
    return 1;
  }
  const int32_t preset = 3;
  const int32_t set = fx->setParam(instance, PARAM_PRESET, &preset);
  const int32_t process = fx->process(in, out, instance, FRAMES);
  const int32_t readBack = fx->getParam(instance, PARAM_PRESET);
  const int32_t freed = fx->deallocate(instance);
  printf("%s: SetParam %d, Process %d, GetParam(PARAM_PRESET) %d, Deallocate %d\n", how,
         (int)set, (int)process, (int)readBack, (int)freed);
  return set != RESULT_OK || process != RESULT_OK || readBack != preset || freed != RESULT_OK;
}

/* GetProcAddress returns a generic pointer; copying it into the typed one
 * needs no cast between unrelated function types. */
static int Find(HMODULE module, const char *name, void *pointer, size_t size) {
  FARPROC address = GetProcAddress(module, name);
  if (address == NULL) {
    printf("msenhancer.dll has no export %s\n", name);
    return 1;
  }
  memcpy(pointer, &address, size);
  return 0;
}

int main(void) {
  static float in[FRAMES * 2], linkedOut[FRAMES * 2], loadedOut[FRAMES * 2];
  for (int i = 0; i < FRAMES; ++i) {
    const float tone = (float)sin(2.0 * 3.14159265358979 * 1000.0 * i / 48000.0);
    in[2 * i] = 0.5f * tone;
    in[2 * i + 1] = 0.2f * tone;
  }

  /* 1. Through the import library. */
  const Effect linked = {InitEffect, Deallocate, Process, GetParam, SetParam};
  int failed = RunBlock("import library", &linked, in, linkedOut);

  /* 2. Loaded by name. Windows looks for it beside the program first. */
  HMODULE module = LoadLibraryA("msenhancer.dll");
  if (module == NULL) {
    printf("LoadLibrary(\"msenhancer.dll\") failed: error %lu\n", GetLastError());
    return 1;
  }
  char path[MAX_PATH];
  if (GetModuleFileNameA(module, path, sizeof path) > 0) printf("loaded %s\n", path);
  Effect loaded;
  if (Find(module, "InitEffect", &loaded.initEffect, sizeof loaded.initEffect) ||
      Find(module, "Deallocate", &loaded.deallocate, sizeof loaded.deallocate) ||
      Find(module, "Process", &loaded.process, sizeof loaded.process) ||
      Find(module, "GetParam", &loaded.getParam, sizeof loaded.getParam) ||
      Find(module, "SetParam", &loaded.setParam, sizeof loaded.setParam))
    return 1;
  failed |= RunBlock("LoadLibrary", &loaded, in, loadedOut);
  FreeLibrary(module);

  const int same = memcmp(linkedOut, loadedOut, sizeof linkedOut) == 0;
  const int changed = memcmp(in, linkedOut, sizeof in) != 0;
  printf("outputs %s; the effect %s the block\n", same ? "identical" : "DIFFER",
         changed ? "changed" : "did NOT change");
  return failed || !same || !changed;
}
