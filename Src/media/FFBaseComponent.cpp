/*
 * Maps a seek flag set to the library's mask by name, so neither side's bit order matters; an
 * empty set gives 0.
 */
#include "media/FFBaseComponent.h"

namespace rvn {

int SeekFlagsToAVSeekFlags(TSeekFlags flags) {
    int result = 0;
    if (flags.Has(TSeekFlag::sfBackward)) result |= AVSEEK_FLAG_BACKWARD;
    if (flags.Has(TSeekFlag::sfByte)) result |= AVSEEK_FLAG_BYTE;
    if (flags.Has(TSeekFlag::sfAny)) result |= AVSEEK_FLAG_ANY;
    if (flags.Has(TSeekFlag::sfFrame)) result |= AVSEEK_FLAG_FRAME;
    return result;
}

} // namespace rvn
