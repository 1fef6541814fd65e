/*
 * Declares the table of libswscale pointers from one list of names, which the source file reuses
 * to define it. The library is written in C, so its header is included with C linkage.
 */
#pragma once
// Entry points of SwScale: one pointer per function we call, named as the export.

#include "media/EntryPoints.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
extern "C" {
#include <libswscale/swscale.h>
}

// sws_getCachedContext may free the context it is given and return another, so a caller must keep
// only the returned pointer. sws_getCoefficients supplies the coefficient tables that
// sws_setColorspaceDetails takes.
#define RVN_SWSCALE_ENTRIES(X)                                                                               \
    X(sws_freeContext)                                                                                       \
    X(sws_get_class)                                                                                         \
    X(sws_getCachedContext)                                                                                  \
    X(sws_getContext)                                                                                        \
    X(sws_scale)                                                                                             \
    X(sws_setColorspaceDetails)                                                                              \
    X(sws_getCoefficients)                                                                                   \
    X(sws_isSupportedInput)                                                                                  \
    X(sws_isSupportedOutput)                                                                                 \
    X(swscale_version)

namespace rvn {
RVN_DECLARE_TABLE(SwScaleStubs, RVN_SWSCALE_ENTRIES)
} // namespace rvn
#pragma GCC diagnostic pop
