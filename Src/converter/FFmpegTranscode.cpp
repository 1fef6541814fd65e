// The transcoding steps of a task: set-up, the loop and the release of files
// and streams. For now the loop only reads the packets of the inputs, one
// input after another, until they end or the task is broken, waiting at the
// pause gate before every step; decoding, filtering, encoding and writing go
// in here.

#include "converter/FFmpeg.h"
#include "media/AVCodecStubs.h"
#include "media/AVFormatStubs.h"

namespace rvn {

bool TCustomFFmpeg::DoTranscodeInit() {
    if (FInitialised) return true;
    if (JoinDuration < 0) JoinDuration = InputDuration;
    LastError.clear();
    FInitialised = true;
    return true;
}

void TCustomFFmpeg::transcode() {
    AVPacketPtr packet(av_packet_alloc());
    if (!packet) RaiseError("av_packet_alloc() failed");
    size_t current = 0;
    while (!IOBroken) {
        WaitPauseGate();
        if (IOBroken || current == input_files.size()) break;
        InputFile& file = *input_files[current];
        ReadStartTime = Now();
        const int ret = av_read_frame(file.ctx.get(), packet.get());
        av_packet_unref(packet.get());
        if (ret < 0) {
            file.eof_reached = 1;
            ++current;
        }
    }
    FFinished = !IOBroken;
    ReleaseTranscodeState();
}

void TCustomFFmpeg::ffmpeg_cleanup() {
    filtergraphs.clear();
    output_files.clear();
    output_streams.clear();
    input_files.clear();
    input_streams.clear();
}

} // namespace rvn
