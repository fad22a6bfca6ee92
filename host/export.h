// The one export macro. On 32-bit Windows the names and the stdcall
// convention come from msenhancer.def; the entry points also realign the
// stack, since callers there promise only 4-byte alignment.
#ifndef MSE_HOST_EXPORT_H
#define MSE_HOST_EXPORT_H

#include "msenhancer.h"

#if defined(_WIN32)
#if defined(__i386__)
#define MSE_EXPORT extern "C" __attribute__((force_align_arg_pointer))
#else
#define MSE_EXPORT extern "C"
#endif
#else
#define MSE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

#endif
