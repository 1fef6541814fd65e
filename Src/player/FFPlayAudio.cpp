// Audio output: not written yet. Until it is, no audio device opens and the
// player drops the audio stream of every file.

#include "player/FFPlay.h"

namespace rvn {

int audio_open(TCustomPlayer* player, VideoState*, const AVChannelLayout&, int, AudioParams*) {
    player->ReportError("No more combinations to try, audio open failed", false);
    return -1;
}

} // namespace rvn
