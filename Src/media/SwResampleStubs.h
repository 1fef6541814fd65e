/*
 * Declares the table of libswresample pointers from one list of names, which the source file
 * reuses to define it. A second, shorter list picks out the deprecated entries and is expanded
 * after the table to mark them.
 */
#pragma once
// Entry points of SwResample: one pointer per function we call, named as the export.

#include "media/EntryPoints.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
extern "C" {
#include <libswresample/swresample.h>
}

// swr_alloc_set_opts describes channel layouts by integer masks and swr_alloc_set_opts2 by
// AVChannelLayout, so their arguments differ and one cannot simply replace the other in a call.
#define RVN_SWRESAMPLE_ENTRIES(X)                                                                            \
    X(swr_alloc)                                                                                             \
    X(swr_alloc_set_opts)                                                                                    \
    X(swr_alloc_set_opts2)                                                                                   \
    X(swr_convert)                                                                                           \
    X(swr_free)                                                                                              \
    X(swr_get_class)                                                                                         \
    X(swr_init)                                                                                              \
    X(swr_set_compensation)                                                                                  \
    X(swr_get_delay)                                                                                         \
    X(swr_is_initialized)                                                                                    \
    X(swr_close)                                                                                             \
    X(swresample_version)

// Of them, those that the library deprecates.
#define RVN_SWRESAMPLE_DEPRECATED_ENTRIES(X) X(swr_alloc_set_opts)

namespace rvn {
// The deprecated list below repeats names from this table: an entry removed from the main list
// must leave that one too.
RVN_DECLARE_TABLE(SwResampleStubs, RVN_SWRESAMPLE_ENTRIES)
RVN_SWRESAMPLE_DEPRECATED_ENTRIES(RVN_DEPRECATE_ENTRY)
} // namespace rvn
#pragma GCC diagnostic pop
