#pragma once
// File names on their way to and from the FFmpeg libraries. Names are UTF-8
// throughout and reach the libraries byte for byte; a name that FFmpeg would
// take for a protocol ("clip:1.mp4") is marked as a file with "file:"; a name
// that is given with a protocol ("file:clip.mp4", "pipe:1") passes unchanged.

#include <string>

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace rvn {

// The codec of an image file name (by its extension), AV_CODEC_ID_NONE for any other name.
AVCodecID IsImageFileName(const std::string& name);
// Whether a name needs the "unicode" protocol to reach the libraries: never, as
// every name passes as UTF-8.
bool NeedsUnicodeProtocol(const std::string& name);
// The name to give the libraries for a file name. Each call returns its own string.
std::string UnicodeToFFmpegFileName(const std::string& name);
// The file name for a name given to or reported by the libraries.
std::string FFmpegToUnicodeFileName(const std::string& name);
// Registers the "unicode" protocol with avformat. The libraries offer no way to
// register a protocol, so this reports false; names pass as UTF-8 instead.
bool RegisterUnicodeProtocol();

} // namespace rvn
