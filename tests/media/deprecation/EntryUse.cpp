// Compiled by the EntryPointDeprecation tests, never built into a program: with
// RVN_USE_DEPRECATED it calls an entry point whose function its library
// deprecates, which must warn; without, a current one, which must not.

#include "media/AVUtilStubs.h"

namespace rvn {

int ChannelsOfAStereoLayout() {
#ifdef RVN_USE_DEPRECATED
    return av_get_channel_layout_nb_channels(AV_CH_LAYOUT_STEREO);
#else
    AVChannelLayout layout{};
    av_channel_layout_from_mask(&layout, AV_CH_LAYOUT_STEREO);
    return layout.nb_channels;
#endif
}

} // namespace rvn
