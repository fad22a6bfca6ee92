/*
 * A host as an MSVC toolchain builds it against the Windows archive: the
 * header and msenhancer.lib, no C runtime (/NODEFAULTLIB, its own entry
 * point), nothing from the system but three functions of kernel32. Built
 * natively against the Linux library too, it writes the same bytes:
 * scripts/test-package-windows.sh compares the two.
 *
 * It runs a float block longer than MAX_BLOCK_FRAMES through preset 3 after
 * a strength of 40 (which the preset replaces with its own), then planar
 * 16-bit and interleaved three-channel 24-bit blocks, and writes every output
 * byte and every value returned to standard output. The exit status is 0
 * when each call returned what it should.
 */
#include <stddef.h>
#include <stdint.h>

#include "msenhancer.h"

#ifdef _WIN32
/* kernel32, declared here: the host needs no SDK headers either. */
__declspec(dllimport) void *__stdcall GetStdHandle(uint32_t which);
__declspec(dllimport) int __stdcall WriteFile(void *file, const void *data, uint32_t size,
                                              uint32_t *written, void *overlapped);
__declspec(dllimport) void __stdcall ExitProcess(uint32_t code);
/* MSVC-ABI compilers refer to this symbol from any code that uses floats;
 * the C runtime defines it. */
int _fltused = 0;
#define STD_OUTPUT_HANDLE ((uint32_t)-11)

static int Write(const void *data, uint32_t size) {
  uint32_t written = 0;
  return WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), data, size, &written, NULL) && written == size;
}
#else
#include <unistd.h>

static int Write(const void *data, uint32_t size) {
  return write(1, data, size) == (ssize_t)size;
}
#endif

#define FLOAT_FRAMES 1500 /* more than MAX_BLOCK_FRAMES */
#define INT_FRAMES 700

static float floats[2 * FLOAT_FRAMES], floatsOut[2 * FLOAT_FRAMES];
static int16_t left16[INT_FRAMES], right16[INT_FRAMES], leftOut[INT_FRAMES], rightOut[INT_FRAMES];
static uint8_t packed24[3 * 3 * INT_FRAMES];
static uint32_t seed = 12345;

/* Noise from integer arithmetic only, the same on every platform. */
static int32_t Next(void) {
  seed = seed * 1664525u + 1013904223u;
  return (int32_t)seed >> 8; /* 24 bits, signed */
}

static int failures = 0;
static void Expect(int32_t got, int32_t want) {
  failures += got != want;
  failures += !Write(&got, sizeof got);
}

static int Run(void) {
  for (int i = 0; i < 2 * FLOAT_FRAMES; ++i) floats[i] = (float)Next() * (1.0f / 33554432.0f);
  for (int i = 0; i < INT_FRAMES; ++i) {
    left16[i] = (int16_t)(Next() >> 9);
    right16[i] = (int16_t)(Next() >> 10);
  }
  for (size_t i = 0; i < sizeof packed24; ++i) packed24[i] = (uint8_t)(Next() >> 4);

  EffectInstance *fx = InitEffect(32, 2, 1, 48000);
  if (fx == NULL) return 1;
  const int32_t strength = 40, preset = 3;
  Expect(SetParam(fx, PARAM_STRENGTH, &strength), RESULT_OK);
  Expect(GetParam(fx, PARAM_STRENGTH), 40);
  Expect(SetParam(fx, PARAM_PRESET, &preset), RESULT_OK);
  Expect(GetParam(fx, PARAM_STRENGTH), 90); /* the preset's own */
  Expect(Process(floats, floatsOut, fx, FLOAT_FRAMES), RESULT_OK);
  failures += !Write(floatsOut, sizeof floatsOut);
  /* The frames after the first MAX_BLOCK_FRAMES are processed too: at
   * least half of their samples changed. */
  int changed = 0;
  for (int i = 2 * MAX_BLOCK_FRAMES; i < 2 * FLOAT_FRAMES; ++i) changed += floatsOut[i] != floats[i];
  failures += changed < FLOAT_FRAMES - MAX_BLOCK_FRAMES;

  Expect(ReinitEffect(fx, 16, 2, 0, 44100), RESULT_OK);
  const void *in16[2] = {left16, right16};
  void *out16[2] = {leftOut, rightOut};
  Expect(Process(in16, out16, fx, INT_FRAMES), RESULT_OK);
  failures += !Write(leftOut, sizeof leftOut) || !Write(rightOut, sizeof rightOut);

  Expect(ReinitEffect(fx, 24, 3, 1, 32000), RESULT_OK);
  Expect(Process(packed24, packed24, fx, INT_FRAMES), RESULT_OK);
  failures += !Write(packed24, sizeof packed24);

  Expect(GetParam(fx, PARAM_PRESET), 3);
  Expect(Deallocate(fx), RESULT_OK);
  return failures != 0;
}

#ifdef _WIN32
void Start(void) { ExitProcess((uint32_t)Run()); }
#else
int main(void) { return Run(); }
#endif
