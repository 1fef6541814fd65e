#pragma once
// The media fixtures that several tests share: tiny clips (about one second,
// 64x48) made by the ffmpeg tool on first use.

#include <ostream>
#include <string>
#include <vector>

namespace rvn::test {

struct ClipSpec {
    const char* name;           // file name in the fixture folder; its extension picks the container
    std::string (*arguments)(); // the ffmpeg tool's arguments; may write side files
};
// GoogleTest shows a clip by its name.
inline void PrintTo(const ClipSpec& clip, std::ostream* os) {
    *os << clip.name;
}

// H.264+AAC MP4, MPEG-4+MP3 AVI, VP9+Opus WebM, Matroska with two audio streams
// and a subtitle, MPEG-TS with a non-zero start time at 29.97 fps, MP3 audio
// only, AAC audio only in MP4, a PNG still.
const std::vector<ClipSpec>& StandardClips();
// Makes the clip of that name and returns its path.
std::string StandardClip(const std::string& name);

// What conversions are tried on: H.264 and AAC in MP4, 320x240 at 25 fps,
// 4 s, stereo at 44.1 kHz (a different tone on each side).
std::string ConversionClip();

// The box of BitmapSubtitleClip's subtitle: columns 8 to 39, rows 8 to 23 of the picture.
constexpr int kBoxLeft = 8, kBoxRight = 39, kBoxTop = 8, kBoxBottom = 23;

// 64x48 MPEG-4 video in Matroska, 4 s, with three SubRip subtitles of half a
// second each (at 0.5, 1.5 and 2.5 s).
std::string TextSubtitleClip();
// 64x48 MPEG-4 video in Matroska, 1 s, with one DVD bitmap subtitle: a white
// box (palette entry 1, opaque) shown from 0.4 s for about half a second.
std::string BitmapSubtitleClip();

// The VobSub index of BitmapSubtitleClip's subtitle (its .sub file beside it).
std::string VobSubIndexFile();

// 96x72 H.264 in MPEG-TS, 1 s, whose pictures between key frames are damaged
// here and there (the noise bitstream filter): the decoder conceals the damage
// and marks those pictures as corrupt, without failing a decode.
std::string CorruptPicturesClip();
// 64x48 MPEG-4 in AVI, 1 s, whose every packet after the first is destroyed:
// one picture decodes, every other decode fails.
std::string UndecodableClip();
// 64x48 MPEG-4 in Matroska, 0.2 s, with a text attachment ("attached text")
// whose "filename" tag is notes.txt.
std::string AttachmentClip();

// The ffmpeg tool's output options that write pictures in one matrix and range
// and state them in the stream (limited range unless named).
inline constexpr char kBt601Encoding[] =
    "-vf scale=out_color_matrix=bt601:out_range=tv -colorspace smpte170m "
    "-color_primaries smpte170m -color_trc smpte170m";
inline constexpr char kBt709Encoding[] = "-vf scale=out_color_matrix=bt709:out_range=tv -colorspace bt709 "
                                         "-color_primaries bt709 -color_trc bt709";
inline constexpr char kBt709FullEncoding[] =
    "-vf scale=out_color_matrix=bt709:out_range=pc -colorspace bt709 "
    "-color_primaries bt709 -color_trc bt709 -color_range pc";
inline constexpr char kBt2020Encoding[] =
    "-vf scale=out_color_matrix=bt2020:out_range=tv -colorspace bt2020nc "
    "-color_primaries bt2020 -color_trc bt2020-10";

// One second of one colour (the tool's name or 0xRRGGBB) at 25 fps in H.264
// 4:2:0, written with `encoding` (one of the above, or "" for the tool's
// BT.601 limited-range samples that state nothing); returns its path.
std::string ColourClip(const std::string& name, const std::string& colour, const std::string& size,
                       const std::string& encoding);

// Writes content to path under a private name first: other test processes may read it.
void WriteFixture(const std::string& path, const std::string& content);

} // namespace rvn::test
