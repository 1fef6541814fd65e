/*
 * Defines the SoundTouch table from the header's list, with hooks that do nothing.
 */
#include "media/SoundTouchStubs.h"

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace rvn {
namespace {
void PostBind() {}
void PreClear() {}
} // namespace

RVN_DEFINE_TABLE(SoundTouchStubs, RVN_SOUNDTOUCH_ENTRIES, PostBind, PreClear)
} // namespace rvn
