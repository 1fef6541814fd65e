/*
 * Decides how a file name is written for FFmpeg and turns it back afterwards, and maps image
 * extensions to codecs. On the way out, a colon ahead of any slash makes the text before it a
 * possible scheme; unless that is a known protocol, the name gets a "file:" prefix. On the way
 * back, one prefix is removed. Known protocols come from a fixed list and, once its entry is
 * bound, from avformat itself.
 */
#include "media/UnicodeProtocol.h"

#include <strings.h>

#include <array>
#include <string_view>
#include <utility>

#include "media/AVFormatStubs.h"

namespace rvn {
namespace {

constexpr std::string_view UnicodePrefix = "unicode:utf8:";
constexpr std::string_view FilePrefix = "file:";
// Protocols whose names always pass unchanged, each between colons.
constexpr std::string_view PassThroughProtocols = ":unicode:stream:gopher:http:pipe:rtp:tcp:udp:";

constexpr std::array<std::pair<std::string_view, AVCodecID>, 48> ImageExtensions = {{
    {"jpeg", AV_CODEC_ID_MJPEG},
    {"jpg", AV_CODEC_ID_MJPEG},
    {"jps", AV_CODEC_ID_MJPEG},
    {"ljpg", AV_CODEC_ID_LJPEG},
    {"jls", AV_CODEC_ID_JPEGLS},
    {"png", AV_CODEC_ID_PNG},
    {"pns", AV_CODEC_ID_PNG},
    {"mng", AV_CODEC_ID_PNG},
    {"ppm", AV_CODEC_ID_PPM},
    {"pnm", AV_CODEC_ID_PPM},
    {"pgm", AV_CODEC_ID_PGM},
    {"pgmyuv", AV_CODEC_ID_PGMYUV},
    {"pbm", AV_CODEC_ID_PBM},
    {"pam", AV_CODEC_ID_PAM},
    {"mpg1-img", AV_CODEC_ID_MPEG1VIDEO},
    {"mpg2-img", AV_CODEC_ID_MPEG2VIDEO},
    {"mpg4-img", AV_CODEC_ID_MPEG4},
    {"ffv1-img", AV_CODEC_ID_FFV1},
    {"y", AV_CODEC_ID_RAWVIDEO},
    {"raw", AV_CODEC_ID_RAWVIDEO},
    {"bmp", AV_CODEC_ID_BMP},
    {"gif", AV_CODEC_ID_GIF},
    {"tga", AV_CODEC_ID_TARGA},
    {"tiff", AV_CODEC_ID_TIFF},
    {"tif", AV_CODEC_ID_TIFF},
    {"sgi", AV_CODEC_ID_SGI},
    {"ptx", AV_CODEC_ID_PTX},
    {"pcx", AV_CODEC_ID_PCX},
    {"pix", AV_CODEC_ID_BRENDER_PIX},
    {"sun", AV_CODEC_ID_SUNRAST},
    {"ras", AV_CODEC_ID_SUNRAST},
    {"rs", AV_CODEC_ID_SUNRAST},
    {"im1", AV_CODEC_ID_SUNRAST},
    {"im8", AV_CODEC_ID_SUNRAST},
    {"im24", AV_CODEC_ID_SUNRAST},
    {"im32", AV_CODEC_ID_SUNRAST},
    {"sunras", AV_CODEC_ID_SUNRAST},
    {"j2c", AV_CODEC_ID_JPEG2000},
    {"j2k", AV_CODEC_ID_JPEG2000},
    {"jp2", AV_CODEC_ID_JPEG2000},
    {"jpc", AV_CODEC_ID_JPEG2000},
    {"dpx", AV_CODEC_ID_DPX},
    {"exr", AV_CODEC_ID_EXR},
    {"pic", AV_CODEC_ID_PICTOR},
    {"yuv10", AV_CODEC_ID_V210X},
    {"xbm", AV_CODEC_ID_XBM},
    {"xface", AV_CODEC_ID_XFACE},
    {"xwd", AV_CODEC_ID_XWD},
}};

// Sizes are compared first, so "jpg" never matches "jpeg", and the bounded compare needs no
// terminating null in either view.
bool EqualNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The entry pointer is null while avformat is not bound; then no scheme counts as the library's.
bool IsLibraryProtocol(std::string_view scheme) {
    if (!avio_enum_protocols) return false;
    for (int output : {0, 1}) {
        // Input and output protocols are listed separately, and each listing has to start from a
        // null cursor.
        void* opaque = nullptr;
        while (const char* name = avio_enum_protocols(&opaque, output))
            if (scheme == name) return true;
    }
    return false;
}

// Whether FFmpeg opens a name beginning with `scheme` and ":" through that
// protocol. "file:" names the file after it, as it does for the ffmpeg tool,
// whether or not the libraries are loaded yet.
bool IsProtocolScheme(std::string_view scheme) {
    if (scheme.empty()) return false;
    if (scheme == "file") return true;
    // The colons force a whole-word match: ":tcp:" is found, while ":tc:" is not.
    const std::string delimited = ":" + std::string(scheme) + ":";
    return PassThroughProtocols.find(delimited) != std::string_view::npos || IsLibraryProtocol(scheme);
}

// With no slash find gives npos, the largest value, so "clip:1.mp4" passes; "dir/clip:1.mp4" does
// not.
bool ColonBeforeAnySlash(std::string_view name) {
    const size_t colon = name.find(':');
    return colon != std::string_view::npos && colon < name.find('/');
}

} // namespace

AVCodecID IsImageFileName(const std::string& name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) return AV_CODEC_ID_NONE;
    // The last dot of the whole path counts: "a.png/b" yields "png/b", which matches nothing.
    const std::string_view extension = std::string_view(name).substr(dot + 1);
    for (const auto& [known, codec] : ImageExtensions)
        if (EqualNoCase(extension, known)) return codec;
    return AV_CODEC_ID_NONE;
}

bool NeedsUnicodeProtocol(const std::string&) {
    return false;
}

// "clip:1.mp4" becomes "file:clip:1.mp4", while "dir/clip:1.mp4" and "pipe:1" stay as they are.
std::string UnicodeToFFmpegFileName(const std::string& name) {
    if (ColonBeforeAnySlash(name) && !IsProtocolScheme(std::string_view(name).substr(0, name.find(':'))))
        return std::string(FilePrefix) + name;
    return name;
}

std::string FFmpegToUnicodeFileName(const std::string& name) {
    const std::string_view view = name;
    // A name that is just this prefix is returned whole, not as an empty string.
    if (view.size() > UnicodePrefix.size() && view.starts_with(UnicodePrefix))
        return std::string(view.substr(UnicodePrefix.size()));
    // Only one prefix goes, so "file:clip:1.mp4" gives back "clip:1.mp4"; a bare "file:" gives an
    // empty name.
    if (view.starts_with(FilePrefix)) return std::string(view.substr(FilePrefix.size()));
    return name;
}

bool RegisterUnicodeProtocol() {
    return false;
}

} // namespace rvn
