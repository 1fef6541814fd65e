/*
 * Defines the SwScale table from the header's list, with hooks that do nothing.
 */
#include "media/SwScaleStubs.h"

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace rvn {
namespace {
void PostBind() {}
void PreClear() {}
} // namespace

RVN_DEFINE_TABLE(SwScaleStubs, RVN_SWSCALE_ENTRIES, PostBind, PreClear)
} // namespace rvn
