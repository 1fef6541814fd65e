/*
 * Defines the AVFormat table, with one hook that starts the library's network layer and one that
 * stops it.
 */
#include "media/AVFormatStubs.h"

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace rvn {
namespace {
void PostBind() {
    avformat_network_init();
}
void PreClear() {
    // The entry can be null here, so it is tested before the call.
    if (avformat_network_deinit) avformat_network_deinit();
}
} // namespace

RVN_DEFINE_TABLE(AVFormatStubs, RVN_AVFORMAT_ENTRIES, PostBind, PreClear)
} // namespace rvn
