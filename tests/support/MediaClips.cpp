#include "MediaClips.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "TestSupport.h"

namespace rvn::test {
namespace {

std::string Video() {
    return "-f lavfi -i testsrc2=size=64x48:rate=25:duration=1 ";
}
std::string Audio() {
    return "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=1 ";
}

// Written under a private name and renamed, as other test processes may be
// reading it.
std::string SubtitleFile() {
    const std::string path = FixtureDir() + "/one-line.srt";
    const std::string temp = path + "." + std::to_string(::getpid());
    std::ofstream(temp) << "1\n00:00:00,000 --> 00:00:00,500\nHello\n";
    std::filesystem::rename(temp, path);
    return path;
}

} // namespace

const std::vector<ClipSpec>& StandardClips() {
    static const std::vector<ClipSpec> clips = {
        {"h264-aac.mp4",
         [] { return Video() + Audio() + "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac"; }},
        {"mpeg4-mp3.avi", [] { return Video() + Audio() + "-c:v mpeg4 -c:a libmp3lame"; }},
        {"vp9-opus.webm",
         [] {
             return Video() + "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=1 "
                              "-c:v libvpx-vp9 -deadline realtime -cpu-used 8 -c:a libopus";
         }},
        {"two-audio-sub.mkv",
         [] {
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
    return MakeClip("conversion-320x240.mp4",
                    "-f lavfi -i testsrc2=size=320x240:rate=25:duration=4 "
                    "-f lavfi -i aevalsrc='sin(440*2*PI*t)|sin(660*2*PI*t)':s=44100:d=4 "
                    "-c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -b:a 128k");
}

} // namespace rvn::test
