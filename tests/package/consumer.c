/* A host built against the installed library (through pkg-config or the CMake
 * package): one block of float frames through the default preset. Prints the
 * header's version and exits 0 when every call succeeded and the effect
 * changed the block. */
#include <stdio.h>
#include <string.h>

#include <msenhancer.h>

int main(void) {
  static float in[2 * 256], out[2 * 256];
  for (int i = 0; i < 2 * 256; ++i) in[i] = (float)((i * 37) % 200 - 100) / 400.0f;
  EffectInstance *fx = InitEffect(32, 2, 1, 48000);
  if (fx == NULL) return 1;
  const int processed = Process(in, out, fx, 256) == RESULT_OK;
  const int changed = memcmp(in, out, sizeof in) != 0;
  if (Deallocate(fx) != RESULT_OK || !processed || !changed) return 1;
  printf("%d.%d.%d\n", MSENHANCER_VERSION_MAJOR, MSENHANCER_VERSION_MINOR, MSENHANCER_VERSION_PATCH);
  return 0;
}
