/*
 * Builds the ffmpeg argument strings for the shared test clips and writes the side files some of
 * them need: SubRip text, a VobSub pair, an attachment. The clip functions pass a file name and
 * arguments to MakeClip, which runs the tool only when the fixture folder lacks that name. The
 * name is thus the cache key: changed arguments have no effect on a clip already made. Side files
 * go through WriteFixture and are written again on each call, even when the clip exists.
 */
#include "MediaClips.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "TestSupport.h"

namespace rvn::test {
namespace {

// Ends in a space, as Audio() does, so that more arguments can follow directly. In Video() +
// Audio() the picture is input 0 and the tone input 1.
std::string Video() {
    return "-f lavfi -i testsrc2=size=64x48:rate=25:duration=1 ";
}
std::string Audio() {
    return "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=1 ";
}

std::string SubtitleFile() {
    const std::string path = FixtureDir() + "/one-line.srt";
    WriteFixture(path, "1\n00:00:00,000 --> 00:00:00,500\nHello\n");
    return path;
}

} // namespace

// Each mix of colour, size and encoding needs its own name, or the clip first made under that name
// is returned.
std::string ColourClip(const std::string& name, const std::string& colour, const std::string& size,
                       const std::string& encoding) {
    return MakeClip(name, "-f lavfi -i color=c=" + colour + ":size=" + size +
                              ":rate=25:duration=1 -c:v libx264 -preset ultrafast -pix_fmt yuv420p " +
                              encoding);
}

// Writes content to path under a private name first: other test processes may read it.
void WriteFixture(const std::string& path, const std::string& content) {
    const std::string temp = path + "." + std::to_string(::getpid());
    // The unnamed stream is destroyed at the end of this statement, so the bytes are flushed and
    // the file is closed before the rename.
    std::ofstream(temp, std::ios::binary) << content;
    std::filesystem::rename(temp, path);
}

// 64x48 video, 4 s, with three subtitles of half a second each (at 0.5, 1.5 and 2.5 s).
// One DVD subtitle picture: a white box shown from 0.4 s for about half a
// second, as a VobSub index and its MPEG program stream.
std::string VobSubIndexFile() {
    auto be16 = [](int v) { return std::string{static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)}; };
    // Every line of both fields: "fill the rest of the line with colour 1".
    const int lines = (kBoxBottom - kBoxTop + 2) / 2;
    // Rows 8 to 23 give (23 - 8 + 2) / 2 = 8 lines a field, so rle becomes 16 bytes long.
    std::string rle;
    for (int i = 0; i < lines; i++)
        rle += std::string("\x00\x01", 2);
    // Offsets count from the start of spu, whose two leading 16-bit numbers take 4 bytes: 4 + 16 =
    // 20.
    const int first = 4 + static_cast<int>(rle.size());
    // The explicit lengths keep the zero bytes, at which a plain literal would end.
    std::string show = std::string("\x03\x00\x10", 3) + std::string("\x04\x00\xF0", 3) + "\x05";
    // Two 12-bit numbers are packed into three bytes: columns 8 and 39 give 00 80 27, rows 8 and
    // 23 give 00 80 17.
    show += {static_cast<char>(kBoxLeft >> 4),
             static_cast<char>(((kBoxLeft & 0xF) << 4) | (kBoxRight >> 8)),
             static_cast<char>(kBoxRight & 0xFF),
             static_cast<char>(kBoxTop >> 4),
             static_cast<char>(((kBoxTop & 0xF) << 4) | (kBoxBottom >> 8)),
             static_cast<char>(kBoxBottom & 0xFF)};
    // Both fields start at offset 4: their lines are alike, so they share the same data.
    show += "\x06" + be16(4) + be16(4) + "\x01\xFF";
    // show is 20 bytes long by now, so the second control block starts at 20 + 4 + 20 = 44.
    const int second = first + 4 + static_cast<int>(show.size());
    // A control block is a delay, the offset of the next block, then commands. The first runs at
    // once; the second waits 44 units of 1024/90000 s, about half a second, and ends the chain by
    // pointing to itself. That delay and offset are both 44 is chance: only the offset follows the
    // size of the box.
    const std::string body = rle + be16(0) + be16(second) + show + be16(44) + be16(second) + "\x02\xFF";
    const std::string spu = be16(4 + static_cast<int>(body.size())) + be16(first) + body;
    const std::string payload = "\x20" + spu;
    const std::string pesHeader("\x81\x80\x05\x21\x00\x01\x00\x01", 8); // PTS 0
    const std::string pack("\x00\x00\x01\xBA\x44\x00\x04\x00\x04\x01\x01\x89\xC3\xF8", 14);
    // The length counts what comes after it: 8 header bytes and 51 of payload give 59.
    const std::string pes = std::string("\x00\x00\x01\xBD", 4) +
                            be16(static_cast<int>(pesHeader.size() + payload.size())) + pesHeader + payload;
    const std::string base = FixtureDir() + "/white-box";
    WriteFixture(base + ".sub", pack + pes);
    std::string palette = "000000, ffffff";
    for (int i = 2; i < 16; i++)
        palette += ", 808080";
    // Written after the .sub file it refers to. filepos 0 is the pack header that opens that file,
    // and the start at 0.4 s is stated only here, as the packet's own PTS is 0.
    WriteFixture(base + ".idx",
                 "# VobSub index file, v7 (do not modify this line!)\nsize: 64x48\npalette: " + palette +
                     "\n\nid: en, index: 0\ntimestamp: 00:00:00:400, filepos: 000000000\n");
    return base + ".idx";
}

std::string TextSubtitleClip() {
    const std::string srt = FixtureDir() + "/three-lines.srt";
    WriteFixture(srt, "1\n00:00:00,500 --> 00:00:01,000\nHello\n\n"
                      "2\n00:00:01,500 --> 00:00:02,000\nWorld\n\n"
                      "3\n00:00:02,500 --> 00:00:03,000\nAgain\n");
    return MakeClip("text-subtitles.mkv", "-f lavfi -i testsrc2=size=64x48:rate=25:duration=4 -i " +
                                              ShellQuote(srt) + " -map 0:v -map 1:s -c:v mpeg4 -c:s srt");
}

// 64x48 video, 1 s, with the bitmap subtitle above.
std::string BitmapSubtitleClip() {
    return MakeClip("bitmap-subtitle.mkv", "-f lavfi -i testsrc2=size=64x48:rate=25:duration=1 -i " +
                                               ShellQuote(VobSubIndexFile()) +
                                               " -map 0:v -map 1:s -c:v mpeg4 -c:s copy");
}

// One encoder thread: the same bytes, and so the same damage, on every machine.
std::string CorruptPicturesClip() {
    // Amount 0 leaves a packet as it is, so key frames stay whole; 200 alters about one byte in
    // 200. The backslash keeps the comma inside the expression.
    return MakeClip("corrupt-pictures.ts", "-f lavfi -i testsrc2=size=96x72:rate=25:duration=1 -c:v libx264 "
                                           "-threads 1 -g 25 -bf 0 -bsf:v 'noise=amount=if(key\\,0\\,200)'");
}

std::string UndecodableClip() {
    // n is the packet number: packet 0 passes untouched, and amount 1 changes the bytes of all
    // later ones.
    return MakeClip("undecodable.avi", "-f lavfi -i testsrc2=size=64x48:rate=25:duration=1 -c:v mpeg4 "
                                       "-threads 1 -bsf:v 'noise=amount=if(eq(n\\,0)\\,0\\,1)'");
}

std::string AttachmentClip() {
    const std::string note = FixtureDir() + "/convio-notes.txt";
    WriteFixture(note, "attached text");
    return MakeClip("convio-attach.mkv",
                    "-f lavfi -i testsrc2=size=64x48:rate=25:duration=0.2 -c:v mpeg4 -attach " +
                        ShellQuote(note) +
                        " -metadata:s:t mimetype=text/plain -metadata:s:t filename=notes.txt");
}

const std::vector<ClipSpec>& StandardClips() {
    // The lambdas capture nothing, so they convert to plain function pointers, and a side file is
    // written only when its clip is asked for. They must return std::string itself, hence the
    // wrapped literals.
    static const std::vector<ClipSpec> clips = {
        {"h264-aac.mp4",
         [] { return Video() + Audio() + "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac"; }},
        {"mpeg4-mp3.avi", [] { return Video() + Audio() + "-c:v mpeg4 -c:a libmp3lame"; }},
        {"vp9-opus.webm",
         [] {
             // Opus has no 44.1 kHz mode, so this clip uses its own 48 kHz tone instead of
             // Audio().
             return Video() + "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=1 "
                              "-c:v libvpx-vp9 -deadline realtime -cpu-used 8 -c:a libopus";
         }},
        {"two-audio-sub.mkv",
         [] {
             // Input 0 is the picture, 1 and 2 are the tones, 3 is the subtitle. Without the maps
             // the tool would pick only one audio stream.
             return Video() + Audio() + "-f lavfi -i sine=frequency=880:sample_rate=22050:duration=1 -i " +
                    ShellQuote(SubtitleFile()) +
                    " -map 0:v -map 1:a -map 2:a -map 3:s -c:v libx264 -preset ultrafast -c:a:0 aac"
                    " -c:a:1 libmp3lame -c:s srt -metadata:s:a:0 language=eng -metadata:s:a:1 language=fra"
                    " -metadata title='Two tracks'";
         }},
        {"start-offset.ts",
         [] {
             return "-f lavfi -i testsrc2=size=64x48:rate=30000/1001:duration=1 " + Audio() +
                    "-c:v mpeg2video -c:a mp2 -output_ts_offset 10";
         }},
        {"audio-only.mp3", [] { return Audio() + "-c:a libmp3lame"; }},
        {"audio-only.mp4",
         [] { return std::string("-f lavfi -i sine=frequency=440:sample_rate=22050:duration=1 -c:a aac"); }},
        {"still.png", [] { return std::string("-f lavfi -i testsrc2=size=64x48 -frames:v 1"); }},
    };
    return clips;
}

std::string StandardClip(const std::string& name) {
    for (const ClipSpec& clip : StandardClips())
        if (name == clip.name) return MakeClip(clip.name, clip.arguments());
    throw std::runtime_error("no standard clip " + name);
}

std::string ConversionClip() {
    // Two expressions parted by | make two channels; the single quotes keep the shell from reading
    // it as a pipe.
    return MakeClip("conversion-320x240.mp4",
                    "-f lavfi -i testsrc2=size=320x240:rate=25:duration=4 "
                    "-f lavfi -i aevalsrc='sin(440*2*PI*t)|sin(660*2*PI*t)':s=44100:d=4 "
                    "-c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -b:a 128k");
}

} // namespace rvn::test
