// Routes by which a run's libraries or the tools' own outputs would write a
// file the run reads, which the name checks before the start do not see: the
// read guard refuses each, the file stays whole and the run says why.

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/DynLib.h"
#include "support/MediaClips.h"
#include "support/TestSupport.h"
#include "support/ToolLines.h"

namespace rvn {
namespace {

namespace fs = std::filesystem;
using test::ShellQuote;

// The program names are appended without a separator, so ExecutableDir() has to end with a slash.
const std::string Convert = ExecutableDir() + "ravelin-convert";
const std::string Play = ExecutableDir() + "ravelin-play";

// One second of 160x120 MPEG-4 video at 10 frames a second, with AAC sound. Most routes copy it
// under the name that a library is going to write, so the contents stay MP4 even where the name
// ends in .ts, .log or .txt.
std::string Clip() {
    return test::MakeClip("guard-routes.mp4", "-f lavfi -i testsrc2=size=160x120:rate=10 -f lavfi -i "
                                              "sine=r=44100 -t 1 -c:v mpeg4 -c:a aac -shortest");
}

// The local year as strftime's %Y writes it: tm_year counts from 1900, so 100 gives 2000. The
// strftime routes name their input with it, to meet the output name that the muxer works out
// during the run. That holds only while the year does not change between building the routes and
// running them.
std::string Year() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return std::to_string(1900 + local.tm_year);
}

// Binary mode keeps the bytes as given. The temporary stream is closed at the end of the
// statement, so the file is complete before the caller starts a tool that reads it.
void WriteText(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A single 32x32 frame as PNG, for the routes in which a picture is what the run reads: the glob
// input, the axis file of showcqt and the cover of cover_rect.
std::string Picture() {
    return test::MakeClip("guard-routes.png", "-f lavfi -i testsrc2=size=32x32 -frames 1");
}

// A playlist input of ten one-second segments, more than its demuxer opens
// while it probes: "in.m3u8" with "in0.ts" ... "in9.ts", or "in.mpd" with
// "init-stream0.m4s" and "chunk-stream0-00001.m4s" ... "chunk-stream0-00010.m4s".
enum class TPlaylist { None, Hls, Dash };

void MakePlaylist(const fs::path& dir, TPlaylist playlist) {
    // Five frames a second and a key frame every five frames (-g 5) put a key frame at each whole
    // second. Segments can start only at key frames, so this is what lets ten seconds be cut into
    // ten segments of one second. HLS numbers them 0 to 9 and DASH 1 to 10, which is why the
    // routes aim at in9.ts and at chunk-stream0-00010.m4s as the last one.
    const std::string source = "-f lavfi -i testsrc2=size=64x48:rate=5 -t 10 -g 5 ";
    // -hls_list_size 0 keeps every segment in the playlist. With the muxer's default only the last
    // few would be listed, and the input would no longer be longer than what the demuxer opens
    // while it probes.
    const std::string format = playlist == TPlaylist::Hls
                                   ? "-c:v mpeg2video -f hls -hls_time 1 -hls_list_size 0 in.m3u8"
                                   : "-c:v mpeg4 -f dash -seg_duration 1 in.mpd";
    int code = 0;
    const std::string log =
        test::RunCommand("cd " + ShellQuote(dir) + " && ffmpeg -nostdin -hide_banner -loglevel error " +
                             source + format + " 2>&1",
                         &code);
    // A fatal assertion needs a function that returns void and leaves only that function: the
    // failure is recorded, and the caller goes on with its next step.
    ASSERT_EQ(code, 0) << log;
}

// The files of one route, made in its folder: clips and pictures copied by
// name, texts, a playlist input, the tests' frame-hook module as hook.so, and
// clips with an attachment.
struct TFiles {
    // Names of the copies of Clip(). As each member has a default, a route lists only the leading
    // ones it needs: {{"v.mp4"}, {}} is one clip, no texts, no pictures, no playlist and no
    // module.
    std::vector<std::string> clips = {};
    // File name to contents. Filter scripts, presets, subtitles, key files, concat lists and pass
    // logs are given this way.
    std::map<std::string, std::string> texts = {};
    std::vector<std::string> pictures = {};
    TPlaylist playlist = TPlaylist::None;
    bool hook = false;
    // Names of the copies of AttachmentClip(), the inputs whose attachment -dump_attachment writes
    // out.
    std::vector<std::string> attached = {};
    void Make(const fs::path& dir) const {
        // copy_file throws when the target exists, so a name may stand only once among clips,
        // pictures and attached. The folder has to be new for the same reason.
        for (const std::string& name : clips)
            fs::copy_file(Clip(), dir / name);
        for (const std::string& name : pictures)
            fs::copy_file(Picture(), dir / name);
        for (const std::string& name : attached)
            fs::copy_file(test::AttachmentClip(), dir / name);
        for (const auto& [name, text] : texts)
            WriteText(dir / name, text);
        if (playlist != TPlaylist::None) MakePlaylist(dir, playlist);
        if (hook) fs::copy_file(RVN_TEST_HOOK_FULL, dir / "hook.so");
    }
};

// A concat list naming v.mp4 after comments of the given size.
std::string ListAfterComments(size_t bytes) {
    // Each comment line has 100 bytes: two in front, 97 dashes and the newline. For the 1126400
    // bytes (1100 * 1024) that the route asks for, the loop adds 11264 lines to the 21 bytes of
    // the header and stops at 1126421. The line that names the clip therefore starts well past 1
    // MiB (1048576 bytes), and a reader that looks only at the first MiB does not see it.
    std::string list = "ffconcat version 1.0\n";
    const std::string comment = "# " + std::string(97, '-') + "\n";
    while (list.size() < bytes)
        list += comment;
    return list + "file 'v.mp4'\n";
}

// Lists l0.txt ... l8.txt, each naming the next, the last naming v.mp4.
std::map<std::string, std::string> NestedLists() {
    std::map<std::string, std::string> lists;
    for (int depth = 0; depth < 9; ++depth) {
        // Depth 0 makes l0.txt name l1.txt, depth 7 makes l7.txt name l8.txt, and depth 8 makes
        // l8.txt name the clip. Nine lists have to be followed from the input before v.mp4 shows
        // up.
        const std::string next = depth < 8 ? "l" + std::to_string(depth + 1) + ".txt" : "v.mp4";
        lists["l" + std::to_string(depth) + ".txt"] = "ffconcat version 1.0\nfile '" + next + "'\n";
    }
    return lists;
}

// Builds the arguments of one ravelin-convert task. Each option string is quoted as a whole, so
// that the tool gets it as one word and characters such as |, ;, [ and * do not act in the shell.
// Empty input options are left out, while the output options are given in any case. Results joined
// with a blank make one run of several tasks, which the LaterTask routes rely on.
std::string Task(const std::string& input, const std::string& inputOptions, const std::string& output,
                 const std::string& outputOptions) {
    std::string words = "--input " + ShellQuote(input);
    if (!inputOptions.empty()) words += " --input-options " + ShellQuote(inputOptions);
    return words + " --output " + ShellQuote(output) + " --output-options " + ShellQuote(outputOptions);
}

// A clip given under the name a library will write, read as MP4 whatever its name.
std::string Named(const std::string& input, const std::string& output, const std::string& options) {
    return Task(input, "-f mov", output, options);
}

// One way for a run to write over a file that it reads. The test makes the files in a new folder,
// runs the tool there with the arguments, and compares the input with its contents from before the
// run. Routes() fills the members by position, so a new member belongs at the end and needs a
// default, as caughtByNameCheck has.
struct TRoute {
    std::string name;
    std::string needs; // "filter NAME" or "encoder NAME" of Debian's build; empty for none
    TFiles files;
    std::string tool;      // Convert or Play
    std::string arguments; // run in the route's folder
    std::string input;     // the file that stays whole
    // The name checks before the start find the file already: they refuse it
    // in their own words.
    bool caughtByNameCheck = false;
};
// GoogleTest finds this function by argument-dependent lookup and shows the route's name in its
// messages. Without it, it would print the bytes of the object.
void PrintTo(const TRoute& route, std::ostream* os) {
    *os << route.name;
}

// Builds the parameters of InputGuardRoute. GoogleTest calls this while it registers the tests,
// before any test has a folder, so a route holds only names, texts and option strings; the clips,
// pictures and playlists are made later by TFiles::Make. In a route the file named as input is at
// once something the run reads and something the options make it write, by two different paths.
// Keep both when changing one: if the names drift apart, the run succeeds and the test fails.
std::vector<TRoute> Routes() {
    const std::string year = Year();
    // For the routes whose input keeps a fixed name: one clip, no texts and the defaults for the
    // rest.
    const TFiles clipV{{"v.mp4"}, {}};
    // For the routes in which a library chooses the output name: the clip gets that name in
    // advance, such as h0.ts for the first segment of h.m3u8.
    const auto clipAs = [](const std::string& name) { return TFiles{{name}, {}}; };
    return {
        {"TeeQuoted", "", clipV, Convert,
         Task("v.mp4", "", "[f=mp4]'v.mp4'|[f=nut]o.nut", "-c:v mpeg4 -an -f tee -map 0:v"), "v.mp4"},
        // The fifo muxer runs tee on a thread of its own.
        {"FifoTee", "", clipV, Convert,
         Task("v.mp4", "", "[f=mp4]'v.mp4'|[f=nut]o.nut", "-c:v mpeg4 -an -f fifo -fifo_format tee -map 0:v"),
         "v.mp4"},
        {"FifoSegmentStrftime", "", clipAs(year + ".nut"), Convert,
         Named(year + ".nut", "%Y.nut",
               "-c:v mpeg4 -an -map 0:v -f fifo -fifo_format segment -format_opts strftime=1"),
         year + ".nut"},
        {"TeeEscaped", "", clipV, Convert,
         Task("v.mp4", "", "[f=mp4]v\\.mp4|[f=nut]o.nut", "-c:v mpeg4 -an -f tee -map 0:v"), "v.mp4"},
        {"HlsDefaultSegment", "", clipAs("h0.ts"), Convert,
         Named("h0.ts", "h.m3u8", "-f hls -c:v mpeg2video"), "h0.ts"},
        {"HlsVariantSegment", "", clipAs("s0-0.ts"), Convert,
         Named("s0-0.ts", "p%v.m3u8",
               "-f hls -map 0:v -c:v mpeg2video -var_stream_map v:0 -hls_segment_filename s%v-%d.ts"),
         "s0-0.ts"},
        {"HlsStrftimeSegment", "", clipAs(year + ".ts"), Convert,
         Named(year + ".ts", "p.m3u8", "-f hls -c:v mpeg2video -strftime 1 -hls_segment_filename %Y.ts"),
         year + ".ts"},
        {"HlsMasterPlaylist", "", clipAs("m.m3u8"), Convert,
         Named("m.m3u8", "p.m3u8", "-f hls -c:v mpeg2video -master_pl_name m.m3u8"), "m.m3u8"},
        {"HlsFmp4Init", "", clipAs("init.mp4"), Convert,
         Named("init.mp4", "p.m3u8", "-f hls -c:v mpeg4 -hls_segment_type fmp4"), "init.mp4"},
        {"HlsPlaylistTemp", "", clipAs("p.m3u8.tmp"), Convert,
         Named("p.m3u8.tmp", "p.m3u8", "-f hls -c:v mpeg2video"), "p.m3u8.tmp"},
        {"DashInit", "", clipAs("init-stream0.m4s"), Convert,
         Named("init-stream0.m4s", "o.mpd", "-f dash -c:v mpeg4"), "init-stream0.m4s"},
        {"DashChunk", "", clipAs("chunk-stream0-00001.m4s"), Convert,
         Named("chunk-stream0-00001.m4s", "o.mpd", "-f dash -c:v mpeg4"), "chunk-stream0-00001.m4s"},
        {"DashHlsPlaylist", "", clipAs("media_0.m3u8"), Convert,
         Named("media_0.m3u8", "o.mpd", "-f dash -c:v mpeg4 -hls_playlist 1"), "media_0.m3u8"},
        {"DashManifestTemp", "", clipAs("o.mpd.tmp"), Convert,
         Named("o.mpd.tmp", "o.mpd", "-f dash -c:v mpeg4"), "o.mpd.tmp"},
        {"SegmentHeader", "", clipAs("h.nut"), Convert,
         Named("h.nut", "s%d.nut", "-f segment -c:v mpeg4 -segment_header_filename h.nut"), "h.nut"},
        {"SegmentListTemp", "", clipAs("l.m3u8.tmp"), Convert,
         Named("l.m3u8.tmp", "s%d.nut", "-f segment -c:v mpeg4 -segment_list l.m3u8"), "l.m3u8.tmp"},
        {"SegmentStrftime", "", clipAs(year + ".nut"), Convert,
         Named(year + ".nut", "%Y.nut", "-f segment -c:v mpeg4 -strftime 1"), year + ".nut"},
        {"ImageStrftime", "", clipAs(year + ".png"), Convert,
         Named(year + ".png", "%Y.png", "-f image2 -strftime 1"), year + ".png"},
        {"X264ParamsStats", "encoder libx264", clipAs("st.log"), Convert,
         Named("st.log", "o.mp4", "-c:v libx264 -x264-params pass=1:stats=st.log"), "st.log"},
        {"X264OptsStats", "encoder libx264", clipAs("st.log"), Convert,
         Named("st.log", "o.mp4", "-c:v libx264 -x264opts pass=1:stats=st.log"), "st.log"},
        {"X264DumpYuv", "encoder libx264", clipAs("d.yuv"), Convert,
         Named("d.yuv", "o.mp4", "-c:v libx264 -x264-params dump-yuv=d.yuv"), "d.yuv"},
        {"X264DefaultPassLog", "encoder libx264", clipAs("x264_2pass.log"), Convert,
         Named("x264_2pass.log", "o.mp4", "-c:v libx264 -x264-params pass=1"), "x264_2pass.log"},
        {"X265Stats", "encoder libx265", clipAs("st.log"), Convert,
         Named("st.log", "o.mp4", "-c:v libx265 -x265-params pass=1:stats=st.log"), "st.log"},
        {"X265Csv", "encoder libx265", clipAs("c.csv"), Convert,
         Named("c.csv", "o.mp4", "-c:v libx265 -x265-params csv=c.csv"), "c.csv"},
        {"X265AnalysisSave", "encoder libx265", clipAs("a.dat"), Convert,
         Named("a.dat", "o.mp4", "-c:v libx265 -x265-params analysis-save=a.dat"), "a.dat"},
        {"MetadataFile", "filter metadata", clipAs("m.txt"), Convert,
         Named("m.txt", "o.mp4", "-c:v mpeg4 -vf metadata=mode=print:file=m.txt"), "m.txt"},
        {"AmetadataFile", "filter ametadata", clipAs("m.txt"), Convert,
         Named("m.txt", "o.mp4", "-c:v mpeg4 -af ametadata=mode=print:file=m.txt"), "m.txt"},
        {"PsnrStats", "filter psnr", clipAs("p.log"), Convert,
         Named("p.log", "o.mp4", "-c:v mpeg4 -an -vf split[a][b];[a][b]psnr=stats_file=p.log"), "p.log"},
        {"SsimStats", "filter ssim", clipAs("p.log"), Convert,
         Named("p.log", "o.mp4", "-c:v mpeg4 -an -vf split[a][b];[a][b]ssim=stats_file=p.log"), "p.log"},
        {"VmafmotionStats", "filter vmafmotion", clipAs("p.log"), Convert,
         Named("p.log", "o.mp4", "-c:v mpeg4 -an -vf vmafmotion=stats_file=p.log"), "p.log"},
        {"VidstabdetectResult", "filter vidstabdetect", clipAs("t.trf"), Convert,
         Named("t.trf", "o.mp4", "-c:v mpeg4 -an -vf vidstabdetect=result=t.trf"), "t.trf"},
        {"Fpre",
         "",
         {{"v.mp4"}, {{"p.ffpreset", "b=200k\n"}}},
         Convert,
         Task("v.mp4", "", "p.ffpreset", "-f nut -c:v mpeg4 -an -fpre p.ffpreset"),
         "p.ffpreset"},
        {"DrawtextTextfile",
         "filter drawtext",
         {{"v.mp4"}, {{"t.txt", "hello\n"}}},
         Convert,
         Task("v.mp4", "", "t.txt", "-f nut -c:v mpeg4 -an -vf drawtext=textfile=t.txt"),
         "t.txt"},
        {"SubtitlesFile",
         "filter subtitles",
         {{"v.mp4"}, {{"s.srt", "1\n00:00:00,000 --> 00:00:01,000\nhi\n"}}},
         Convert,
         Task("v.mp4", "", "s.srt", "-f nut -c:v mpeg4 -an -vf subtitles=s.srt"),
         "s.srt"},
        {"SendcmdFile",
         "filter sendcmd",
         {{"v.mp4"}, {{"c.txt", "0.5 drawbox c red;\n"}}},
         Convert,
         Task("v.mp4", "", "c.txt", "-f nut -c:v mpeg4 -an -vf sendcmd=f=c.txt,drawbox"),
         "c.txt"},
        {"Lut3dFile",
         "filter lut3d",
         {{"v.mp4"}, {{"l.cube", "LUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n"}}},
         Convert,
         Task("v.mp4", "", "l.cube", "-f nut -c:v mpeg4 -an -vf lut3d=file=l.cube"),
         "l.cube"},
        {"GlobInput",
         "",
         {{}, {}, {"a.png", "b.png"}},
         Convert,
         Task("*.png", "-pattern_type glob -f image2", "b.png", "-f image2 -update 1"),
         "b.png"},
        {"ConcatListPastOneMiB",
         "",
         {{"v.mp4"}, {{"l.txt", ListAfterComments(1100 * 1024)}}},
         Convert,
         Task("l.txt", "-f concat -safe 0", "v.mp4", "-c:v mpeg4 -an"),
         "v.mp4"},
        {"ConcatListsNineDeep",
         "",
         {{"v.mp4"}, NestedLists()},
         Convert,
         Task("l0.txt", "-f concat -safe 0", "v.mp4", "-c:v mpeg4 -an"),
         "v.mp4",
         true},
        {"LaterTaskInput",
         "",
         {{"a.mp4", "b.mp4"}, {}},
         Convert,
         Task("a.mp4", "", "b.mp4", "-c:v mpeg4 -an") + " " + Task("b.mp4", "", "c.mp4", "-c:v mpeg4 -an"),
         "b.mp4"},
        // Files that a later task reads, written by an earlier task's set-up.
        {"LaterTaskInputByProgress",
         "",
         {{"a.mp4", "b.mp4"}, {}},
         Convert,
         Task("a.mp4", "", "o1.nut", "-c:v mpeg4 -an -progress b.mp4") + " " +
             Task("b.mp4", "", "o2.nut", "-c:v mpeg4 -an"),
         "b.mp4"},
        {"LaterTaskInputByTeeProtocolPart",
         "",
         {{"a.mp4", "b.mp4"}, {}},
         Convert,
         Task("a.mp4", "", "tee:o1.nut|b.mp4", "-f nut -c:v mpeg4 -an") + " " +
             Task("b.mp4", "", "o2.nut", "-c:v mpeg4 -an"),
         "b.mp4"},
        {"LaterTaskInputByTruncatedOutput",
         "",
         {{"a.mp4", "b.mp4"}, {}},
         Convert,
         Task("a.mp4", "", "b.mp4", "-f nut -c:v mpeg4 -an -truncate 1") + " " +
             Task("b.mp4", "", "o2.nut", "-c:v mpeg4 -an"),
         "b.mp4"},
        {"LaterTaskInputByOutputWrittenInPlace",
         "",
         {{"a.mp4", "b.mp4"}, {}},
         Convert,
         Task("a.mp4", "", "b.mp4", "-f nut -c:v mpeg4 -an -truncate 0") + " " +
             Task("b.mp4", "", "o2.nut", "-c:v mpeg4 -an"),
         "b.mp4"},
        {"LaterTaskSendcmdFileByProgress",
         "filter sendcmd",
         {{"a.mp4", "v.mp4"}, {{"c.txt", "0.5 drawbox c red;\n"}}},
         Convert,
         Task("a.mp4", "", "o1.nut", "-c:v mpeg4 -an -progress c.txt") + " " +
             Task("v.mp4", "", "o2.nut", "-c:v mpeg4 -an -vf sendcmd=f=c.txt,drawbox"),
         "c.txt"},
        {"LaterTaskHookModuleByProgress",
         "",
         {{"a.mp4", "v.mp4"}, {}, {}, TPlaylist::None, true},
         Convert,
         Task("a.mp4", "", "o1.nut", "-c:v mpeg4 -an -progress hook.so") + " " +
             Task("v.mp4", "", "o2.nut", "-c:v mpeg4 -an -vhook ./hook.so"),
         "hook.so"},
        // An earlier task's attachment dump, written once every task has read what it reads.
        {"LaterTaskInputByAttachmentDump",
         "",
         {{"b.mp4"}, {}, {}, TPlaylist::None, false, {"a.mkv"}},
         Convert,
         Task("a.mkv", "-y -dump_attachment:t b.mp4", "o1.nut", "-c:v mpeg4") + " " +
             Task("b.mp4", "", "o2.nut", "-c:v mpeg4 -an"),
         "b.mp4"},
        {"LaterTaskSendcmdFileByAttachmentDump",
         "filter sendcmd",
         {{"v.mp4"}, {{"c.txt", "0.5 drawbox c red;\n"}}, {}, TPlaylist::None, false, {"a.mkv"}},
         Convert,
         Task("a.mkv", "-y -dump_attachment:t c.txt", "o1.nut", "-c:v mpeg4") + " " +
             Task("v.mp4", "", "o2.nut", "-c:v mpeg4 -an -vf sendcmd=f=c.txt,drawbox"),
         "c.txt"},
        {"SendcmdFileByAttachmentDump",
         "filter sendcmd",
         {{}, {{"c.txt", "0.5 drawbox c red;\n"}}, {}, TPlaylist::None, false, {"a.mkv"}},
         Convert,
         Task("a.mkv", "-y -dump_attachment:t c.txt", "o.nut", "-c:v mpeg4 -vf sendcmd=f=c.txt,drawbox"),
         "c.txt"},
        // A later task's pass-2 log: the one its -passlogfile names, the
        // default one beside its output, that of its second stream, and
        // libx264's macroblock-tree statistics beside it.
        {"LaterTaskPassLogByProgress",
         "",
         {{"a.mp4", "v.mp4"}, {{"x-0.log", "pass-1 statistics\n"}}},
         Convert,
         Task("a.mp4", "", "o1.nut", "-c:v mpeg4 -an -progress x-0.log") + " " +
             Task("v.mp4", "", "o2.nut", "-c:v mpeg4 -an -pass 2 -passlogfile x"),
         "x-0.log"},
        {"LaterTaskDefaultPassLogByProgress",
         "",
         {{"a.mp4", "v.mp4"}, {{"o2.nut-ffencoder2pass-0.log", "pass-1 statistics\n"}}},
         Convert,
         Task("a.mp4", "", "o1.nut", "-c:v mpeg4 -an -progress o2.nut-ffencoder2pass-0.log") + " " +
             Task("v.mp4", "", "o2.nut", "-c:v mpeg4 -an -pass 2"),
         "o2.nut-ffencoder2pass-0.log"},
        {"LaterTaskSecondStreamPassLogByProgress",
         "",
         {{"a.mp4", "v.mp4"}, {{"x-1.log", "pass-1 statistics\n"}}},
         Convert,
         Task("a.mp4", "", "o1.nut", "-c:v mpeg4 -an -progress x-1.log") + " " +
             Task("v.mp4", "", "o2.nut", "-map 0:a -map 0:v -c:v mpeg4 -c:a mp2 -pass:v 2 -passlogfile x"),
         "x-1.log"},
        {"LaterTaskX264MacroblockTreeByProgress",
         "encoder libx264",
         {{"a.mp4", "v.mp4"}, {{"x-0.log", "pass-1 statistics\n"}, {"x-0.log.mbtree", "statistics\n"}}},
         Convert,
         Task("a.mp4", "", "o1.nut", "-c:v mpeg4 -an -progress x-0.log.mbtree") + " " +
             Task("v.mp4", "", "o2.mp4", "-c:v libx264 -an -pass 2 -passlogfile x"),
         "x-0.log.mbtree"},
        // What a filter reads only when its links are configured.
        {"VidstabtransformInputByProgress",
         "filter vidstabtransform",
         {{"v.mp4"}, {{"t.trf", "VID.STAB 1\n"}}},
         Convert,
         Task("v.mp4", "", "o.nut", "-c:v mpeg4 -an -vf vidstabtransform=input=t.trf -progress t.trf"),
         "t.trf"},
        {"LaterTaskVidstabtransformInputByProgress",
         "filter vidstabtransform",
         {{"a.mp4", "v.mp4"}, {{"t.trf", "VID.STAB 1\n"}}},
         Convert,
         Task("a.mp4", "", "o1.nut", "-c:v mpeg4 -an -progress t.trf") + " " +
             Task("v.mp4", "", "o2.nut", "-c:v mpeg4 -an -vf vidstabtransform=input=t.trf"),
         "t.trf"},
        {"SelectivecolorPsfileByTeeProtocolPart",
         "filter selectivecolor",
         {{"v.mp4"}, {{"c.asv", "selective colour settings\n"}}},
         Convert,
         Task("v.mp4", "", "tee:o.nut|c.asv", "-f nut -c:v mpeg4 -an -vf selectivecolor=psfile=c.asv"),
         "c.asv"},
        {"ShowcqtAxisfileOfAComplexGraphByProgress",
         "filter showcqt",
         {{"v.mp4"}, {}, {"p.png"}},
         Convert,
         Task("v.mp4", "", "o.nut",
              "-filter_complex [0:a]showcqt=s=160x90:axisfile=p.png[v] -map [v] -c:v mpeg4 -progress p.png"),
         "p.png"},
        // The later segments of a playlist input, opened only as they are played.
        {"HlsSegmentByProgress",
         "",
         {{}, {}, {}, TPlaylist::Hls},
         Convert,
         Task("in.m3u8", "", "o.nut", "-c:v mpeg4 -progress in9.ts"),
         "in9.ts",
         true},
        {"DashSegmentByProgress",
         "",
         {{}, {}, {}, TPlaylist::Dash},
         Convert,
         Task("in.mpd", "", "o.nut", "-c:v mpeg4 -progress chunk-stream0-00010.m4s"),
         "chunk-stream0-00010.m4s",
         true},
        {"HlsSegmentByVstats",
         "",
         {{}, {}, {}, TPlaylist::Hls},
         Convert,
         Task("in.m3u8", "", "o.nut", "-c:v mpeg4 -vstats_file in9.ts"),
         "in9.ts",
         true},
        {"HlsSegmentByPsnrStats",
         "filter psnr",
         {{}, {}, {}, TPlaylist::Hls},
         Convert,
         Task("in.m3u8", "", "o.nut", "-c:v mpeg4 -vf split[a][b];[a][b]psnr=stats_file=in9.ts"),
         "in9.ts"},
        {"DashSegmentByPsnrStats",
         "filter psnr",
         {{}, {}, {}, TPlaylist::Dash},
         Convert,
         Task("in.mpd", "", "o.nut",
              "-c:v mpeg4 -vf split[a][b];[a][b]psnr=stats_file=chunk-stream0-00010.m4s"),
         "chunk-stream0-00010.m4s"},
        {"HlsSegmentByImageUpdate",
         "",
         {{}, {}, {}, TPlaylist::Hls},
         Convert,
         Task("in.m3u8", "", "in9.ts", "-f image2 -c:v png -update 1"),
         "in9.ts",
         true},
        {"HlsSegmentBySegmentList",
         "",
         {{}, {}, {}, TPlaylist::Hls},
         Convert,
         Task("in.m3u8", "", "s%d.nut", "-f segment -c:v mpeg4 -segment_list in9.ts"),
         "in9.ts",
         true},
        {"HlsSegmentByHlsSegments",
         "",
         {{}, {}, {}, TPlaylist::Hls},
         Convert,
         Task("in.m3u8", "", "o.m3u8",
              "-f hls -c:v mpeg2video -start_number 9 -hls_segment_filename in%d.ts"),
         "in9.ts",
         true},
        {"HlsSegmentOfAMovieSourceByProgress",
         "filter overlay",
         {{"v.mp4"}, {}, {}, TPlaylist::Hls},
         Convert,
         Task("v.mp4", "", "o.nut", "-c:v mpeg4 -an -vf movie=in.m3u8[m];[in][m]overlay -progress in9.ts"),
         "in9.ts",
         true},
        {"PlaySnapshotOfAnHlsSegment",
         "",
         {{}, {}, {}, TPlaylist::Hls},
         Play,
         "--snapshot 0.2 in9.ts in.m3u8",
         "in9.ts"},
        // What filters and muxers read when they start, written by the set-up.
        {"SendcmdFileByProgress",
         "filter sendcmd",
         {{"v.mp4"}, {{"c.txt", "0.5 drawbox c red;\n"}}},
         Convert,
         Task("v.mp4", "", "o.nut", "-c:v mpeg4 -an -vf sendcmd=f=c.txt,drawbox -progress c.txt"),
         "c.txt"},
        {"SubtitlesFileByTeeProtocolPart",
         "filter subtitles",
         {{"v.mp4"}, {{"s.srt", "1\n00:00:00,000 --> 00:00:01,000\nhi\n"}}},
         Convert,
         Task("v.mp4", "", "tee:o.nut|s.srt", "-f nut -c:v mpeg4 -an -vf subtitles=s.srt"),
         "s.srt"},
        {"CoverPictureByOutputWrittenInPlace",
         "filter cover_rect",
         {{"v.mp4"}, {}, {"p.png"}},
         Convert,
         Task("v.mp4", "", "p.png",
              "-f nut -c:v mpeg4 -an -truncate 0 -vf cover_rect=cover=p.png:mode=cover"),
         "p.png"},
        {"HlsKeyFileByProgress",
         "",
         {{"v.mp4"}, {{"k.info", "k.uri\nk.key\n"}, {"k.key", "0123456789abcdef"}}},
         Convert,
         Task("v.mp4", "", "o.m3u8", "-f hls -c:v mpeg2video -an -hls_key_info_file k.info -progress k.key"),
         "k.key",
         true},
        {"HlsKeyInfoFileByProgress",
         "",
         {{"v.mp4"}, {{"k.info", "k.uri\nk.key\n"}, {"k.key", "0123456789abcdef"}}},
         Convert,
         Task("v.mp4", "", "o.m3u8", "-f hls -c:v mpeg2video -an -hls_key_info_file k.info -progress k.info"),
         "k.info",
         true},
        // A frame-hook module, which the loader maps without an open that the guard sees.
        {"HookModuleByProgress",
         "",
         {{"v.mp4"}, {}, {}, TPlaylist::None, true},
         Convert,
         Task("v.mp4", "", "o.nut", "-c:v mpeg4 -an -vhook ./hook.so -progress hook.so"),
         "hook.so"},
        {"HookModuleByVstats",
         "",
         {{"v.mp4"}, {}, {}, TPlaylist::None, true},
         Convert,
         Task("v.mp4", "", "o.nut", "-c:v mpeg4 -an -vhook ./hook.so -vstats_file hook.so"),
         "hook.so"},
        {"HookModuleAsTheOutput",
         "",
         {{"v.mp4"}, {}, {}, TPlaylist::None, true},
         Convert,
         Task("v.mp4", "", "hook.so", "-f nut -c:v mpeg4 -an -vhook ./hook.so"),
         "hook.so"},
        {"PlayAudioOut", "", clipV, Play, "--audio-out v.mp4 v.mp4", "v.mp4"},
        {"PlayScreenshot", "", clipV, Play, "--screenshot 0.2 v.mp4 v.mp4", "v.mp4"},
    };
}

// Whether Debian's ffmpeg has the filter or encoder ("filter NAME").
bool Available(const std::string& needs) {
    // Such a route uses nothing that a build of FFmpeg may leave out, so it runs everywhere.
    if (needs.empty()) return true;
    const size_t blank = needs.find(' ');
    const std::string kind = needs.substr(0, blank), name = needs.substr(blank + 1);
    // An s after the kind gives the option that lists such parts: "filter psnr" runs ffmpeg
    // -filters and looks for psnr, "encoder libx264" runs ffmpeg -encoders and looks for libx264.
    const std::string list = test::RunCommand("ffmpeg -hide_banner -" + kind + "s 2>/dev/null");
    // The blanks on both sides ask for a whole word. Without them, metadata would also be found
    // inside ametadata, and a route would run without its filter.
    return list.find(" " + name + " ") != std::string::npos;
}

// Gives each route a folder of its own, so that files of one route cannot be taken for those of
// another. TearDown also runs after a skip or a fatal assertion in the test's body and removes the
// folder with all that the tool wrote.
class InputGuardRoute : public ::testing::TestWithParam<TRoute> {
  protected:
    void SetUp() override { dir_ = test::MakeTempDir(); }
    void TearDown() override { fs::remove_all(dir_); }
    std::string dir_;
};

// Runs one route from end to end. It reads the input before and after the run and asks for three
// things at once: the same bytes, the exit code 1, and an event whose message tells of the
// refusal. The bytes alone would not do, since a run that never came to the write would also leave
// them as they were.
TEST_P(InputGuardRoute, TheFileStaysWholeAndTheRunSaysWhy) {
    const TRoute& route = GetParam();
    if (!Available(route.needs)) GTEST_SKIP() << "Debian's FFmpeg lacks the " << route.needs;
    route.files.Make(dir_);
    const std::string path = dir_ + "/" + route.input;
    const std::string before = test::ReadWholeFile(path);
    // A tool that truncates the file would leave it equal to an empty original, so the comparison
    // after the run says something only when there are contents to lose. The check also catches a
    // route whose input was never made.
    ASSERT_FALSE(before.empty());

    std::vector<test::TToolEvent> events;
    double seconds = 0;
    // The routes name their files relative to their folder, so the shell changes into it first,
    // and the && keeps the tool from running elsewhere if that fails. Standard error is dropped,
    // because the events that are checked come on standard output.
    const int code = test::RunToolLines("cd " + ShellQuote(dir_) + " && " + ShellQuote(route.tool) + " " +
                                            route.arguments + " 2>/dev/null",
                                        events, seconds);

    // This check and the next do not stop the test, so a failing route shows in one run whether
    // the file, the exit code or the message was wrong.
    EXPECT_EQ(test::ReadWholeFile(path), before);
    EXPECT_EQ(code, 1);
    // canonical makes the path absolute and resolves symbolic links, so the text also matches when
    // the temporary folder is reached through a link. It throws for a missing file, so the input
    // must still exist after the run. The same path stands twice because the file refused as an
    // output is the input itself.
    const std::string refusal = "Refused to write \"" + fs::canonical(path).string() +
                                "\": it would overwrite the input \"" + fs::canonical(path).string() + "\".";
    const std::string nameCheck = "; the input is never overwritten.";
    // A refusal by the read guard must match word for word. For a route that the name checks
    // catch, only the end of the message is compared, and what stands before it is left open.
    const auto says = [&](const std::string& message) {
        return route.caughtByNameCheck ? message.ends_with(nameCheck) : message == refusal;
    };
    bool said = false;
    // Any kind of event may carry the message, and one match is enough. The count comes first
    // because the event's operator[] throws for a field that is not there.
    for (const test::TToolEvent& event : events)
        said = said || (event.fields.count("message") && says(event["message"]));
    EXPECT_TRUE(said) << "no line says: " << (route.caughtByNameCheck ? nameCheck : refusal);
}

// A stream that reads its log of an earlier run and rewrites it (-pass 3)
// writes its own file, not an input.
TEST(InputGuard, APassThreeRunRewritesTheLogOfAnEarlierRun) {
    const std::string dir = test::MakeTempDir();
    fs::copy_file(Clip(), dir + "/v.mp4");
    // The order matters: pass 1 makes the log, and pass 3 then reads that log and writes it anew
    // in the same folder. Both runs must end with 0, so the guard may not take the log of the
    // second run for an input to protect.
    for (const char* pass : {"1", "3"}) {
        SCOPED_TRACE(pass);
        std::vector<test::TToolEvent> events;
        double seconds = 0;
        // -passlogfile gives only the beginning of the name. FFmpeg adds a dash, the index of the
        // output stream and .log, and as -an leaves the video as the only stream, the file is
        // pl-0.log.
        const std::string options = std::string("-c:v libx264 -b:v 100k -an -passlogfile pl -pass ") + pass;
        EXPECT_EQ(test::RunToolLines("cd " + ShellQuote(dir) + " && " + ShellQuote(Convert) + " " +
                                         Task("v.mp4", "", "o.mp4", options) + " 2>/dev/null",
                                     events, seconds),
                  0);
    }
    EXPECT_TRUE(fs::exists(dir + "/pl-0.log"));
    fs::remove_all(dir);
}

// The route's name becomes the end of the test's name, so it has to be unique in the list and may
// hold only letters, digits and underscores. GoogleTest stops at start-up otherwise.
INSTANTIATE_TEST_SUITE_P(Routes, InputGuardRoute, ::testing::ValuesIn(Routes()),
                         [](const auto& info) { return info.param.name; });

// The refusals on a library's own thread (the fifo muxer's, running tee) take
// no room that a later task's refusal needs: every task fails with its own.
TEST(InputGuard, EveryTaskOfARunWithManyRefusalsFailsWithItsOwn) {
    const std::string dir = test::MakeTempDir();
    // Tasks 0 to 16 run tee inside the fifo muxer, and tasks 17 to 19 run it directly. The three
    // stand last on the command line, so they are the ones that would end without their own
    // message if the 17 refusals before them had used up a shared room.
    constexpr int Tasks = 20, FifoTasks = 17;
    std::string arguments;
    for (int task = 0; task < Tasks; ++task) {
        // Each task reads a clip of its own. The paths in the expected messages therefore all
        // differ, and a refusal that is reported for the wrong task shows up.
        const std::string name = "v" + std::to_string(task) + ".mp4";
        fs::copy_file(Clip(), dir + "/" + name);
        const std::string format = task < FifoTasks ? "-f fifo -fifo_format tee" : "-f tee";
        // Task 3 writes to [f=mp4]'v3.mp4'|[f=nut]o3.nut: the first part of the tee output is the
        // task's own input, and the second is a new file that nothing reads.
        arguments += " " + Task(name, "", "[f=mp4]'" + name + "'|[f=nut]o" + std::to_string(task) + ".nut",
                                "-c:v mpeg4 -an -map 0:v " + format);
    }
    std::vector<test::TToolEvent> events;
    double seconds = 0;
    EXPECT_EQ(test::RunToolLines("cd " + ShellQuote(dir) + " && " + ShellQuote(Convert) + arguments +
                                     " 2>/dev/null",
                                 events, seconds),
              1);
    std::map<std::string, std::string> messages;
    // Collects the final message of each task by its number as text. Events of task -1 are left
    // out, since the loop below compares only tasks 0 to 19. If a task had several terminate
    // events, the last would count. The others must all carry a message, or the lookup throws.
    for (const test::TToolEvent& event : events)
        if (event.kind == "terminate" && event["task"] != "-1") messages[event["task"]] = event["message"];
    for (int task = 0; task < Tasks; ++task) {
        const std::string path = fs::canonical(dir + "/v" + std::to_string(task) + ".mp4").string();
        // The map gives an empty text for a task that sent no terminate event, so a missing
        // message fails here like a wrong one.
        EXPECT_EQ(messages[std::to_string(task)],
                  "Refused to write \"" + path + "\": it would overwrite the input \"" + path + "\".")
            << "task " << task;
        // The inputs were copied from Clip() and not read before the run, so the clip itself is
        // what they are compared with.
        EXPECT_EQ(test::ReadWholeFile(path), test::ReadWholeFile(Clip()));
    }
    fs::remove_all(dir);
}

// A font of the system to copy; empty when there is none.
std::string SystemFont() {
    // With an error code the iterator does not throw: if the folder is missing, error is set, the
    // loop ends before its first step and the result is empty. Which font is found depends on the
    // order of the folders, which does not matter here, because the runs need some font and no
    // particular one.
    std::error_code error;
    for (auto entry = fs::recursive_directory_iterator("/usr/share/fonts", error);
         !error && entry != fs::recursive_directory_iterator(); entry.increment(error))
        if (entry->path().extension() == ".ttf") return entry->path().string();
    return {};
}

// The run's own fontconfig (FONTCONFIG_FILE): its fonts in fonts/, its cache in cache/.
void MakeFontconfig(const fs::path& dir) {
    // With its fonts and its cache inside the test's folder, the run depends neither on the
    // system's font configuration nor on a cache that an earlier program has filled. The cache
    // folder starts empty, so the first run has to write it.
    fs::create_directories(dir / "fonts");
    fs::create_directories(dir / "cache");
    WriteText(dir / "fonts.conf", "<?xml version=\"1.0\"?>\n<fontconfig>\n  <dir>" +
                                      (dir / "fonts").string() + "</dir>\n  <cachedir>" +
                                      (dir / "cache").string() + "</cachedir>\n</fontconfig>\n");
    // There must be a system font at this point, since copying from an empty path throws. The test
    // checks that before it calls this function.
    fs::copy_file(SystemFont(), dir / "fonts/a.ttf");
    fs::copy_file(Clip(), dir / "v.mp4");
    // Only the subtitles run reads this file; the drawtext run has its text in its options.
    WriteText(dir / "s.srt", "1\n00:00:00,000 --> 00:00:01,000\nhi\n");
}

// The first run makes the cache; a font installed before the second and
// removed before the third makes it stale each time.
void InstallOrRemoveFont(const fs::path& dir, int run) {
    // Adding or removing a file changes the modification time of fonts/, by which fontconfig sees
    // that its cache is out of date. Run 0 leaves the folder as it was prepared. a.ttf stays
    // throughout, so each run has a font to draw with.
    if (run == 1) fs::copy_file(dir / "fonts/a.ttf", dir / "fonts/b.ttf");
    if (run == 2) fs::remove(dir / "fonts/b.ttf");
}

// Fontconfig's cache holds caches only: nothing of a rewrite left behind.
void CheckCacheOnly(const fs::path& dir) {
    const std::set<std::string> names = test::FileNamesIn((dir / "cache").string());
    // Without this, an empty folder would pass the loop below with nothing checked. It also shows
    // that the tool really used this cache and not another one.
    EXPECT_FALSE(names.empty());
    // Any other name, such as a temporary or a lock file of a rewrite that did not finish, fails
    // with that name in the message.
    for (const std::string& name : names)
        EXPECT_TRUE(name.ends_with(".cache-8") || name == "CACHEDIR.TAG") << name;
}

// Runs that write no file they read (a library's cache, an output reading
// back of itself, more files than a fixed room): each succeeds every time and
// leaves nothing behind.
struct TLegitimateRun {
    std::string name;
    std::string needs; // as TRoute's
    // Called once, before the first run, to fill the new folder with what the tool reads.
    std::function<void(const fs::path& dir)> prepare;
    // Called before each run with its number, counted from 0, to change what the previous run left
    // in the folder.
    std::function<void(const fs::path& dir, int run)> beforeRun;
    // How often the tool runs in the same folder. More than one run matters where a later run
    // reads and rewrites what an earlier one wrote.
    int runs;
    std::string environment; // shell assignments for the tool; DIR stands for the folder
    std::string arguments;   // ravelin-convert's, run in the folder
    // Called once after the last run, also when a run has failed, since the exit codes are checked
    // without stopping the test.
    std::function<void(const fs::path& dir)> check;
};
// Shows the run's name in GoogleTest's messages, as for TRoute.
void PrintTo(const TLegitimateRun& run, std::ostream* os) {
    *os << run.name;
}

// The lines of a playlist that name its segments.
std::vector<std::string> SegmentsOf(const fs::path& playlist) {
    // In an m3u8 playlist the lines that begin with # are tags or comments, so what is left are
    // the segments in playing order. A playlist that cannot be opened gives an empty list, which
    // then fails the comparison with the expected names.
    std::vector<std::string> segments;
    std::ifstream in(playlist);
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#') segments.push_back(line);
    return segments;
}

// The number of picture files that one run reads as its input. They are named from 00001 to 16500,
// so the five digits of %05d are enough.
constexpr int ManyPictures = 16500;

// An HLS output that appends to its existing playlist (append_list), however
// the muxer is reached: the ffmpeg tool makes the playlist with its first
// segment, two runs of ours add one segment each.
TLegitimateRun HlsAppendListRun(const std::string& name, const std::string& output,
                                const std::string& options, const std::string& playlist,
                                const std::string& segmentPrefix) {
    // The ffmpeg tool in the preparation and ravelin-convert in the runs get the same options and
    // the same output name. Only so do the runs find the playlist that ffmpeg made and go on with
    // its numbering.
    const std::string arguments = "-c:v mpeg2video -an " + options;
    // Gives the expected names: the prefix p with 0, 1 and 2 gives p0.ts, p1.ts and p2.ts. The
    // playlist names segments relative to itself, so for d_0/p.m3u8 the prefix is only s, although
    // the files lie in d_0. The prefix is captured by value because the steps below keep copies of
    // this function after HlsAppendListRun has returned.
    const auto segments = [segmentPrefix](std::initializer_list<int> numbers) {
        std::vector<std::string> names;
        for (const int number : numbers)
            names.push_back(segmentPrefix + std::to_string(number) + ".ts");
        return names;
    };
    return {name,
            "",
            [=](const fs::path& dir) {
                fs::copy_file(Clip(), dir / "v.mp4");
                test::RunCommand("cd " + ShellQuote(dir.string()) + " && ffmpeg -v error -i v.mp4 " +
                                 arguments + " " + ShellQuote(output));
                // The clip lasts one second, less than the muxer's default segment of two, so each
                // run writes exactly one segment. If the playlist does not start with segment 0
                // alone, the final check would blame the runs for a fault of the preparation.
                ASSERT_EQ(SegmentsOf(dir / playlist), segments({0}));
            },
            [](const fs::path&, int) {},
            2,
            "",
            Task("v.mp4", "", output, arguments),
            [=](const fs::path& dir) {
                // Segment 0 comes from ffmpeg, 1 and 2 from the two runs. A run that did not read
                // the old playlist would begin a new one, and the earlier names would be gone.
                EXPECT_EQ(SegmentsOf(dir / playlist), segments({0, 1, 2}));
                // The muxer writes the new playlist under this name and renames it over the old
                // one, so a file left here would mean that the last rename did not take place.
                EXPECT_FALSE(fs::exists(dir / (playlist + ".tmp")));
            }};
}

// Builds the parameters of InputGuardLegitimateRun, the counterpart of Routes(): here the run does
// reopen or replace files that it or an earlier run wrote, and the guard has to let it. The
// preparations and checks are functions that the test calls later with its folder, so building the
// list makes no files.
std::vector<TLegitimateRun> LegitimateRuns() {
    // For the runs whose folder needs no change between one run and the next.
    const auto nothing = [](const fs::path&, int) {};
    // Fontconfig and libass keep memory that the filters never give back:
    // under the leak checker such a run would end with 1.
    const std::string fontconfig =
        "FONTCONFIG_FILE=DIR/fonts.conf ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\"";
    return {
        {"SubtitlesWithAStaleFontCache", "filter subtitles", MakeFontconfig, InstallOrRemoveFont, 3,
         fontconfig, Task("v.mp4", "", "o.nut", "-c:v mpeg4 -an -vf subtitles=s.srt"), CheckCacheOnly},
        {"DrawtextWithAStaleFontCache", "filter drawtext", MakeFontconfig, InstallOrRemoveFont, 3, fontconfig,
         Task("v.mp4", "", "o.nut", "-c:v mpeg4 -an -vf drawtext=text=hi"), CheckCacheOnly},
        HlsAppendListRun("HlsAppendList", "p.m3u8", "-f hls -hls_flags append_list", "p.m3u8", "p"),
        HlsAppendListRun("HlsVariantAppendList", "p_%v.m3u8",
                         "-map 0:v -f hls -var_stream_map v:0,name:lo -master_pl_name m.m3u8 "
                         "-hls_flags +append_list",
                         "p_lo.m3u8", "p_lo"),
        HlsAppendListRun("HlsUnnamedVariantAppendList", "d_%v/p.m3u8",
                         "-f hls -hls_flags append_list -hls_segment_filename d_%v/s%d.ts", "d_0/p.m3u8",
                         "s"),
        HlsAppendListRun("HlsInTeeAppendList", "[f=hls:hls_flags=append_list]t.m3u8|[f=nut]o.nut",
                         "-map 0:v -f tee", "t.m3u8", "t"),
        HlsAppendListRun("HlsInFifoAppendList", "f.m3u8",
                         "-map 0:v -f fifo -fifo_format hls -format_opts hls_flags=append_list", "f.m3u8",
                         "f"),
        {"X264ParamsPassThreeStats", "encoder libx264",
         [](const fs::path& dir) {
             fs::copy_file(Clip(), dir / "v.mp4");
             // This first pass is made only for its statistics: the video goes to the null muxer,
             // and st.log is what stays. The two runs then use pass=3, which reads that file and
             // writes it anew.
             test::RunCommand("cd " + ShellQuote(dir.string()) +
                              " && ffmpeg -v error -i v.mp4 -an -c:v libx264 -b:v 100k -x264-params "
                              "pass=1:stats=st.log -f null -");
             ASSERT_TRUE(fs::exists(dir / "st.log"));
         },
         nothing, 2, "",
         Task("v.mp4", "", "o.mp4", "-an -c:v libx264 -b:v 100k -x264-params pass=3:stats=st.log"),
         [](const fs::path& dir) {
             EXPECT_TRUE(fs::exists(dir / "st.log"));
             // x264 writes new statistics under a .temp name and renames them over the old file
             // when the encoder closes. A file left here would mean that the replacement of st.log
             // did not happen.
             EXPECT_FALSE(fs::exists(dir / "st.log.temp"));
         }},
        // A later task's pass-2 stream reads only its own log: the logs of
        // the indexes its other streams take stay free for an earlier task.
        {"LaterTaskPassTwoBesideOtherLogs", "",
         [](const fs::path& dir) {
             fs::copy_file(Clip(), dir / "v.mp4");
             // Makes x-0.log, the one log that the second task needs: it maps the video first, so
             // the pass-2 stream has index 0. Index 1 goes to its sound, which has no passes, and
             // index 2 to no stream at all. The first and third tasks write their progress to
             // x-1.log and x-2.log, and neither write may be refused.
             test::RunCommand("cd " + ShellQuote(dir.string()) +
                              " && ffmpeg -v error -i v.mp4 -an -c:v mpeg4 -pass 1 -passlogfile x -f null -");
             ASSERT_TRUE(fs::exists(dir / "x-0.log"));
             // The text is no pass statistics and serves as a mark: if it is still there after the
             // run, the progress report did not reach the file.
             for (const char* log : {"x-1.log", "x-2.log"})
                 WriteText(dir / log, "not read\n");
         },
         nothing, 1, "",
         Task("v.mp4", "", "o1.nut", "-c:v mpeg4 -an -progress x-1.log") + " " +
             Task("v.mp4", "", "o2.nut", "-map 0:v -map 0:a -c:v mpeg4 -c:a mp2 -pass 2 -passlogfile x") +
             " " + Task("v.mp4", "", "o3.nut", "-c:v mpeg4 -an -progress x-2.log"),
         [](const fs::path& dir) {
             EXPECT_TRUE(fs::exists(dir / "o2.nut"));
             // Both files must have lost their mark, which shows that the guard held back neither
             // the task before the pass-2 stream nor the one after it.
             EXPECT_NE(test::ReadWholeFile(dir / "x-1.log"), "not read\n");
             EXPECT_NE(test::ReadWholeFile(dir / "x-2.log"), "not read\n");
         }},
        {"MorePicturesThanAFixedRoomOntoAnExistingOutput", "",
         [](const fs::path& dir) {
             fs::create_directory(dir / "p");
             // One picture is encoded and then copied, which spares 16500 runs of ffmpeg. The
             // pictures may all be alike, because the run is about how many files are opened and
             // not about what they show.
             const std::string picture =
                 test::MakeClip("guard-tiny.pgm", "-f lavfi -i color=s=16x16 -frames 1");
             for (int number = 1; number <= ManyPictures; ++number) {
                 // A name such as p/00001.pgm has 11 characters, 12 with the ending null, so 16
                 // bytes hold every name up to p/16500.pgm.
                 char name[16];
                 std::snprintf(name, sizeof name, "p/%05d.pgm", number);
                 fs::copy_file(picture, dir / name);
             }
             // The output exists beforehand with the contents of the clip, so the check can tell
             // from a difference that the run has replaced it.
             fs::copy_file(Clip(), dir / "o.mp4");
         },
         nothing, 1, "", Task("p/%05d.pgm", "-framerate 25", "o.mp4", "-c:v mpeg4"),
         [](const fs::path& dir) {
             EXPECT_NE(test::ReadWholeFile((dir / "o.mp4").string()), test::ReadWholeFile(Clip()));
             // The new output must stand alone under its own name, with no hidden file left beside
             // it.
             EXPECT_TRUE(test::HiddenFilesIn(dir.string()).empty());
         }},
    };
}

// As InputGuardRoute, but all runs of one parameter share the folder, so that a later run meets
// the cache, playlist or log that an earlier one left.
class InputGuardLegitimateRun : public ::testing::TestWithParam<TLegitimateRun> {
  protected:
    void SetUp() override { dir_ = test::MakeTempDir(); }
    void TearDown() override { fs::remove_all(dir_); }
    std::string dir_;
};

// Prepares the folder once, then changes it and starts the tool as often as the parameter says,
// and looks at the result after the last run. The order matters: beforeRun works on what prepare
// made, and check expects the state after all the runs.
TEST_P(InputGuardLegitimateRun, SucceedsEveryTimeAndLeavesNothingBehind) {
    const TLegitimateRun& run = GetParam();
    if (!Available(run.needs)) GTEST_SKIP() << "Debian's FFmpeg lacks the " << run.needs;
    // The fontconfig runs copy a system font while they prepare their folder, so the skip has to
    // come before that. They are recognised by the beginning of their environment, which therefore
    // has to stay FONTCONFIG_FILE.
    if (run.environment.starts_with("FONTCONFIG_FILE") && SystemFont().empty())
        GTEST_SKIP() << "no font to install";
    run.prepare(dir_);
    std::string environment = run.environment;
    // The folder is known only now, so the parameter holds DIR in its place:
    // FONTCONFIG_FILE=DIR/fonts.conf becomes the path of the file that MakeFontconfig wrote. Only
    // the first DIR is replaced, so an environment can name the folder once. An empty environment
    // stays as it is.
    if (const size_t at = environment.find("DIR"); at != std::string::npos) environment.replace(at, 3, dir_);
    for (int time = 0; time < run.runs; ++time) {
        SCOPED_TRACE("run " + std::to_string(time));
        run.beforeRun(dir_, time);
        std::vector<test::TToolEvent> events;
        double seconds = 0;
        // Assignments in front of a program hold for that program alone, so the test process and
        // the other runs keep their environment. Where there are none, only a blank is left, which
        // the shell ignores.
        const int code = test::RunToolLines("cd " + ShellQuote(dir_) + " && " + environment + " " +
                                                ShellQuote(Convert) + " " + run.arguments + " 2>/dev/null",
                                            events, seconds);
        std::string said;
        // Gathers the tool's own reasons, so that a failing exit code is reported together with
        // them. Has is asked first because operator[] throws for an event without a message.
        for (const test::TToolEvent& event : events)
            if (event.kind == "terminate" && event.Has("message")) said += event["message"] + " ";
        // The test goes on after a failure here, and the trace names the run. This tells a fault
        // of the first run from one that only a second or third run meets.
        EXPECT_EQ(code, 0) << said;
    }
    run.check(dir_);
}

// The same rule for names holds as for the routes: unique, and only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Runs, InputGuardLegitimateRun, ::testing::ValuesIn(LegitimateRuns()),
                         [](const auto& info) { return info.param.name; });

} // namespace
} // namespace rvn
