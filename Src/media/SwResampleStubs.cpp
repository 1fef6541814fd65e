/*
 * Defines the SwResample table from the header's list, with hooks that do nothing.
 */
#include "media/SwResampleStubs.h"

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace rvn {
namespace {
void PostBind() {}
void PreClear() {}
} // namespace

RVN_DEFINE_TABLE(SwResampleStubs, RVN_SWRESAMPLE_ENTRIES, PostBind, PreClear)
} // namespace rvn
