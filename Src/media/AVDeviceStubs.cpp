/*
 * Defines the AVDeviceStubs table, whose PostBind hook calls avdevice_register_all, which makes
 * libavdevice's devices known to libavformat.
 */
#include "media/AVDeviceStubs.h"

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace rvn {
namespace {
void PostBind() {
    avdevice_register_all();
}
void PreClear() {}
} // namespace

RVN_DEFINE_TABLE(AVDeviceStubs, RVN_AVDEVICE_ENTRIES, PostBind, PreClear)
} // namespace rvn
