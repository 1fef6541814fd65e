/*
 * Defines the AVUtil table; both of its hooks are empty.
 */
#include "media/AVUtilStubs.h"

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace rvn {
namespace {
void PostBind() {}
void PreClear() {}
} // namespace

RVN_DEFINE_TABLE(AVUtilStubs, RVN_AVUTIL_ENTRIES, PostBind, PreClear)
} // namespace rvn
