/*
 * Defines the AVCodecStubs table from the header's name list, with hooks that do nothing.
 */
#include "media/AVCodecStubs.h"

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace rvn {
namespace {
void PostBind() {}
void PreClear() {}
} // namespace

RVN_DEFINE_TABLE(AVCodecStubs, RVN_AVCODEC_ENTRIES, PostBind, PreClear)
} // namespace rvn
