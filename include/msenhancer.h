/*
 * msenhancer: stereo mid/side enhancer.
 *
 * The whole host interface: six functions, the parameter ids, the result
 * codes and the block limit. A host needs nothing else.
 *
 * Calling order: InitEffect first; then Process, GetParam, SetParam and
 * ReinitEffect in any order and number, one at a time per instance;
 * Deallocate last. Different instances may be driven from different threads.
 */
#ifndef MSENHANCER_H
#define MSENHANCER_H

#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define MSE_CALL __stdcall
#else
#define MSE_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The most frames one Process call carries. Longer blocks are processed as
 * consecutive blocks of at most this many frames. */
#define MAX_BLOCK_FRAMES 1024

/* Result codes. */
#define RESULT_OK 0
#define RESULT_UNSUPPORTED 2

/* Parameter ids for GetParam and SetParam. */
#define PARAM_BYPASS 0x10010040u    /* flag word: bit 0 bypass, BYPASS_WITH_FADE */
#define PARAM_FADE_TIME 0x10010050u /* milliseconds, whole fade down and up */
#define PARAM_STRENGTH 0x10010080u  /* percent, at least 1 */
#define PARAM_PRESET 0x10010090u    /* 0 to 4 (low four bits, above 4 is 4) */
#define PARAM_REFRESH 0x00010707u   /* write only: restart the filters */

/* PARAM_BYPASS flag: switch under a fade down to silence and back up. */
#define BYPASS_WITH_FADE 0x00010000

/* Opaque instance handle. */
typedef struct EffectInstance EffectInstance;

/*
 * Creates an instance for a two-channel stream. bitsPerSample: 16 (signed
 * 16-bit), 24 (packed signed 24-bit, three bytes) or 32 (32-bit float);
 * channels: 2; interleaved: nonzero for one buffer of frames, zero for an
 * array of two channel pointers. Returns null for any other format or when
 * memory runs out.
 */
EffectInstance *MSE_CALL InitEffect(uint8_t bitsPerSample, uint8_t channels,
                                    uint8_t interleaved, uint32_t sampleRate);

/*
 * Changes the stream format and rate in place; keeps the preset and the
 * strength, restarts the filters, cancels a bypass and a fade and restores
 * the default fade time. channels may be wider than 2 for interleaved
 * frames: samples after the first two are left untouched. Returns
 * RESULT_UNSUPPORTED, changing nothing, for a bitsPerSample other than 16,
 * 24 or 32 or channels below 2; RESULT_OK otherwise.
 */
int32_t MSE_CALL ReinitEffect(EffectInstance *instance, uint8_t bitsPerSample,
                              uint8_t channels, uint8_t interleaved,
                              uint32_t sampleRate);

/* Frees the instance. Returns RESULT_OK. */
int32_t MSE_CALL Deallocate(EffectInstance *instance);

/*
 * Runs frameCount frames from inputBuffer to outputBuffer, which may be the
 * same memory. Interleaved: pointers to the first sample. Planar: pointers
 * to arrays of two channel pointers. No alignment is assumed. Returns
 * RESULT_OK.
 */
int32_t MSE_CALL Process(const void *inputBuffer, void *outputBuffer,
                         EffectInstance *instance, uint16_t frameCount);

/* Returns the value of a readable parameter, or 2 for any other id. */
int32_t MSE_CALL GetParam(const EffectInstance *instance, uint32_t paramId);

/*
 * Sets a parameter from *value (read at most once, never written; not read
 * for PARAM_REFRESH). Returns RESULT_OK, or RESULT_UNSUPPORTED for an
 * unknown id or a null value where one is read.
 */
int32_t MSE_CALL SetParam(EffectInstance *instance, uint32_t paramId,
                          const int32_t *value);

#ifdef __cplusplus
}
#endif

#endif /* MSENHANCER_H */
