/*
 * Defines the AVFilterStubs table from the header's name list, with hooks that do nothing.
 */
#include "media/AVFilterStubs.h"

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace rvn {
namespace {
void PostBind() {}
void PreClear() {}
} // namespace

RVN_DEFINE_TABLE(AVFilterStubs, RVN_AVFILTER_ENTRIES, PostBind, PreClear)
} // namespace rvn
