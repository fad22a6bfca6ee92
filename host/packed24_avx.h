// Packed 24-bit blocks converted in VEX encoding with a byte shuffle
// (packed24_avx.cpp), for instances whose chain runs in an encoding with
// the byte shuffles (its row in dsp/lanes.h): the processor has AVX, and
// with it SSSE3. The mapping of Load24 and Store24, the words
// of Words (integer_words.h), bit for bit those of the SSE2 loops; each
// stops a group or two before the end of the block and returns where, for
// the caller to convert the rest.
#ifndef MSE_HOST_PACKED24_AVX_H
#define MSE_HOST_PACKED24_AVX_H

#include <cstdint>

namespace mse {

// Frames [0, result) of n from the host's samples (interleaved stereo at
// base[0], or planar at base[0] and base[1]) to the scratch, times k.
int32_t GatherPacked24Avx(const unsigned char* const base[2], bool interleaved,
                          float* const scratch[2], int32_t n, float k);

// Frames [j, result) of n from source to the host's samples, as the words
// Words(x, g, M, mode) gives.
int32_t ScatterPacked24Avx(unsigned char* const base[2], bool interleaved,
                           const float* const source[2], float g, float M, int32_t mode, int32_t j,
                           int32_t n);

}  // namespace mse

#endif
