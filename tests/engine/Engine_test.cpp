/*
 * Drives one engine over real clips and checks what it makes of them: probed data, option strings,
 * result names, the selection, and when a conversion is due or may start. The fixture gives each
 * test a fresh folder and an engine without a thread, so a test adds files, which are probed
 * before the call returns, and then reads and sets the engine's fields itself. Expected values
 * come from how the clips were made or from a separate ffprobe run. The last test alone starts
 * threads and so takes the lock; the others touch the fields from a single thread.
 */
#include "engine/Engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <clocale>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "engine/EngineTestSupport.h"
#include "engine/StrRes.h"
#include "media/FFLoad.h"
#include "platform/DynLib.h"
#include "support/Json.h"
#include "support/MediaClips.h"
#include "support/MediaLibraries.h"
#include "support/TestSupport.h"

namespace rvn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The variable exists so that the call runs during static initialisation, before the tests start.
// GoogleTest takes ownership of the environment and deletes it, so nothing here may.
const auto* const Libraries = ::testing::AddGlobalTestEnvironment(new test::MediaLibraries(EncoderLibraries));

// Pixels narrower than they are tall: 72 stored columns at 8:9 show as 72 * 8 / 9 = 64, so the
// 72x48 picture is seen as 64x48, or 4:3.
std::string AnamorphicClip() {
    return test::MakeClip("anamorphic-72x48.avi",
                          "-f lavfi -i testsrc2=size=72x48:rate=25:duration=1 -vf setsar=8/9 -c:v mpeg4");
}

// A second opinion on the file from the ffprobe program, so the engine's figures are not checked
// against its own parsing.
test::JsonValue FFprobeFormat(const std::string& file) {
    return test::ParseJson(
        test::RunCommand("ffprobe -v error -of json -show_format " + test::ShellQuote(file)))["format"];
}

class EngineTest : public test::TestFolder {
  protected:
    // For a path the engine accepts and does not hold yet, since the last entry is taken to be the
    // new one. The check is an EXPECT because ASSERT needs a function returning void. Treat the
    // reference as good only until the list changes again.
    const TFileItem& Added(const std::string& path) {
        engine.AddFile(path);
        EXPECT_FALSE(engine.FFiles.empty()) << path;
        return engine.FFiles.back();
    }

    // Declared before the engine, which is given a reference to it: members are built in this
    // order and destroyed in reverse, so the lock outlives the engine.
    TMultiReadExclusiveWriteSynchronizer lock;
    // The test takes the engine thread's steps itself.
    TComprEngine engine{lock, ExecutableDir(), TEngineThread::None};
};

TEST_F(EngineTest, ProbingFillsTheEntry) {
    const std::string clip = test::StandardClip("h264-aac.mp4");
    const TFileItem& item = Added(clip);
    EXPECT_TRUE(item.InfoLoaded);
    EXPECT_EQ(item.State, TComprState::Ready);
    EXPECT_EQ(item.StatusText, "");
    EXPECT_EQ(item.SourceSize, static_cast<int64_t>(fs::file_size(clip)));
    EXPECT_EQ(item.ContainerName, "MP4") << "the list of names narrowed by the extension";
    EXPECT_EQ(item.VideoCodecName, "H264");
    EXPECT_EQ(item.AudioCodecName, "AAC");
    EXPECT_EQ(item.VideoWidth, 64);
    EXPECT_EQ(item.VideoHeight, 48);
    EXPECT_EQ(item.SourceFps, 25);
    EXPECT_EQ(item.FrameRateNum, 25);
    EXPECT_EQ(item.FrameRateDen, 1);
    EXPECT_EQ(item.SarNum, 1);
    EXPECT_EQ(item.SarDen, 1);
    EXPECT_EQ(item.AudioChannelCount, 1);
    EXPECT_EQ(item.SampleRate, 44100);
    // 125, although the clip lasts about a second and so has some 25 frames: the number follows
    // from the frame rate and is not capped by the clip's length.
    EXPECT_EQ(item.ProbeFrameNo, 25 * 5);

    const test::JsonValue format = FFprobeFormat(clip);
    const double seconds = format["duration"].AsNumber();
    // Both figures are rounded from the same value, not one from the other's text: 1.024 s would
    // give 1024 ms and 1 s.
    EXPECT_EQ(item.DurationMs, std::lround(seconds * 1000));
    EXPECT_EQ(item.DurationSec, std::lround(seconds));
    EXPECT_EQ(item.DurationText, "00:00:01");
    // The whole file's bitrate less the audio's.
    const int total = static_cast<int>(format["bit_rate"].AsNumber() / 1000);
    // Without this, an audio bitrate left at 0 would let the subtraction below pass with the audio
    // never taken off.
    EXPECT_GT(item.AudioBitRate, 0);
    EXPECT_EQ(item.SourceBitRate, total - item.AudioBitRate);

    EXPECT_EQ(engine.FCurIndex, 0) << "the first file is selected";
    EXPECT_EQ(engine.FStatus, TComprState::Ready);
    EXPECT_EQ(engine.FSelSourceSize, item.SourceSize);
    EXPECT_FALSE(engine.FListBusy);
}

// The demuxer reports every name it goes by, and the extension picks one whatever its case. M4V
// and MKV are not among the names reported for their files, so those lists stay whole, while 3GP
// and WEBM are found and stand alone.
TEST_F(EngineTest, ContainerListNarrowedOnlyByAnExtensionItHolds) {
    const std::string clip = test::StandardClip("h264-aac.mp4");
    EXPECT_EQ(Added(CopyAs(clip, "clip.M4V")).ContainerName, "MOV,MP4,M4A,3GP,3G2,MJ2");
    EXPECT_EQ(Added(CopyAs(clip, "clip.3gp")).ContainerName, "3GP");
    EXPECT_EQ(Added(test::StandardClip("two-audio-sub.mkv")).ContainerName, "MATROSKA,WEBM");
    EXPECT_EQ(Added(test::StandardClip("vp9-opus.webm")).ContainerName, "WEBM");
    EXPECT_EQ(Added(test::StandardClip("mpeg4-mp3.avi")).ContainerName, "AVI");
}

// 29.97 fps, read from the dump whatever the decimal separator of the locale.
TEST_F(EngineTest, FrameRateWithDecimalsIsRounded) {
    const std::string clip = test::StandardClip("start-offset.ts");
    // Copied into a string, since setlocale returns storage that its next call may overwrite.
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    for (const char* locale : {"C", "de_DE.UTF-8"}) {
        // Null means the system lacks this locale, and the current one stays in force. "C" exists
        // everywhere, so at least one pass is made.
        if (!std::setlocale(LC_ALL, locale)) continue;
        // Adding a path that is already listed does nothing, so without this the second pass would
        // look at the first pass's entry.
        engine.ClearFiles();
        const TFileItem& item = Added(clip);
        // 30000 / 1001 is about 29.97: the plain rate is rounded to 30, while the fraction keeps
        // the exact value.
        EXPECT_EQ(item.SourceFps, 30) << locale;
        EXPECT_EQ(item.FrameRateNum, 30000) << locale;
        EXPECT_EQ(item.FrameRateDen, 1001) << locale;
        EXPECT_EQ(item.ContainerName, "MPEGTS") << locale;
        EXPECT_EQ(item.VideoCodecName, "MPEG2VIDEO") << locale;
    }
    // The locale belongs to the whole process and would otherwise carry over into later tests. The
    // loop holds no ASSERT that could return before this.
    std::setlocale(LC_ALL, saved.c_str());
}

// The entry stays in the list with its error, and what was learnt of the audio is kept.
TEST_F(EngineTest, AudioOnlyFileHasNoVideoData) {
    const TFileItem& item = Added(test::StandardClip("audio-only.mp4"));
    EXPECT_EQ(item.State, TComprState::Error);
    EXPECT_EQ(item.StatusText, "No video data");
    EXPECT_FALSE(item.InfoLoaded);
    EXPECT_EQ(item.VideoCodecName, "-");
    EXPECT_EQ(item.AudioCodecName, "AAC");
}

TEST_F(EngineTest, RandomBytesAreALoadError) {
    const std::string path = dir + "/noise.mp4";
    // A fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 random(7);
    std::ofstream out(path, std::ios::binary);
    for (int i = 0; i < 20000; ++i)
        out.put(static_cast<char>(random()));
    // Closed before probing, or the last bytes could still sit in the stream's buffer and the file
    // be shorter than 20000.
    out.close();
    const TFileItem& item = Added(path);
    EXPECT_EQ(item.State, TComprState::Error);
    EXPECT_TRUE(item.StatusText.starts_with("File load error: ")) << item.StatusText;
    EXPECT_NE(item.StatusText.find("Invalid data found when processing input"), std::string::npos)
        << item.StatusText;
    EXPECT_FALSE(item.InfoLoaded);
    EXPECT_EQ(item.SourceSize, 20000) << "the size on disk";

    // The next file still probes.
    EXPECT_TRUE(Added(test::StandardClip("mpeg4-mp3.avi")).InfoLoaded);
}

// An MP4 whose index (the moov box, written last) is cut off cannot be read;
// its size is still the file's.
TEST_F(EngineTest, AnMp4WithoutItsIndexHasItsSizeOnDisk) {
    std::ifstream clip(test::StandardClip("h264-aac.mp4"), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(clip)), std::istreambuf_iterator<char>());
    // The last match is taken because the same four bytes could turn up by chance in the media.
    // They are the box's type, which follows a four-byte size, so the box itself starts at index -
    // 4.
    const size_t index = bytes.rfind("moov");
    ASSERT_NE(index, std::string::npos);
    ASSERT_GT(index, bytes.size() / 2) << "the clip's index comes after its media";
    const std::string path = dir + "/no-index.mp4";
    // The unnamed stream is closed at the end of this statement, so the file is complete when it
    // is probed.
    std::ofstream(path, std::ios::binary) << bytes.substr(0, index - 4);
    const TFileItem& item = Added(path);
    EXPECT_EQ(item.State, TComprState::Error);
    EXPECT_FALSE(item.InfoLoaded);
    EXPECT_EQ(item.SourceSize, static_cast<int64_t>(index - 4));
    EXPECT_EQ(engine.FSelSourceSize, item.SourceSize);
}

TEST_F(EngineTest, ExtensionsAndDuplicates) {
    const std::string clip = test::StandardClip("h264-aac.mp4");
    // Case does not matter, and the last extension alone counts: "h.mp4.txt" is refused. "j.mp"
    // shows that the start of an accepted extension is not enough.
    const std::pair<std::string, bool> names[] = {
        {"a.mp4", true},  {"b.MP4", true},  {"c.Mkv", true},      {"d.3gp2", true}, {"e.mts", true},
        {"f.webm", true}, {"g.mp3", false}, {"h.mp4.txt", false}, {"i", false},     {"j.mp", false},
    };
    for (const auto& [name, accepted] : names) {
        EXPECT_EQ(TComprEngine::IsVideoFileExt(name), accepted) << name;
        EXPECT_EQ(TComprEngine::IsVideoFileExt("/folder.mp4/" + name), accepted) << name;
    }
    // The only dot is in the folder's name, which must not be read as the file's extension.
    EXPECT_FALSE(TComprEngine::IsVideoFileExt("/folder.mp4/clip"));

    engine.AddFile(CopyAs(clip, "clip.mp3"));
    EXPECT_TRUE(engine.FFiles.empty()) << "an audio extension adds nothing";
    const std::string path = CopyAs(clip, "clip.mp4");
    engine.AddFile(path);
    engine.AddFile(path);
    EXPECT_EQ(engine.FFiles.size(), 1u) << "the same path once";
    // Paths are compared as text: the doubled slash names the same file but does not match.
    engine.AddFile(dir + "//clip.mp4");
    EXPECT_EQ(engine.FFiles.size(), 2u) << "a path spelled otherwise is another entry";
}

TEST_F(EngineTest, ProbedAnamorphicSourceGivesAspectAndEvenScale) {
    // The shown picture is 72 * 8 / 9 = 64 by 48, which reduces to 4:3. The options carry that
    // ratio and scale to 64:48, both even, and the bitrate of 300 comes out as 300000.
    const TFileItem& item = Added(AnamorphicClip());
    ASSERT_TRUE(item.InfoLoaded) << item.StatusText;
    EXPECT_EQ(item.SarNum, 8);
    EXPECT_EQ(item.SarDen, 9);
    EXPECT_EQ(item.DarNum, 4);
    EXPECT_EQ(item.DarDen, 3);
    engine.FJobParams.FileFormat = TFileFormat::Avi;
    engine.FJobParams.VideoBitrate = 300;
    const std::string options = engine.JobOptions(0).OutputOptions;
    EXPECT_NE(options.find(" -aspect 4:3 "), std::string::npos) << options;
    EXPECT_TRUE(options.ends_with(" -c:v mpeg4 -pix_fmt:v yuv420p -b:v 300000 -c:a copy -vf \"scale=64:48\""))
        << options;
}

// The file format is left at its default, so the container follows the source. The option uses the
// muxer's name, matroska, while the result's extension is .mkv.
TEST_F(EngineTest, OriginalContainerOfAMatroskaSource) {
    Added(test::StandardClip("two-audio-sub.mkv"));
    engine.FJobParams.VideoBitrate = 300;
    const std::string options = engine.JobOptions(0).OutputOptions;
    EXPECT_NE(options.find(" -f matroska -c:v libx264 "), std::string::npos) << options;
    EXPECT_EQ(engine.ResultFileExt(0), ".mkv");
}

TEST_F(EngineTest, ResultNameFollowsTheContainerAndNaming) {
    const std::string path = CopyAs(test::StandardClip("h264-aac.mp4"), "clip.Mp4");
    engine.AddFile(path);
    EXPECT_EQ(engine.ResultFileName(0), dir + "/rvn_clip.Mp4") << "the source's own extension as spelled";
    engine.FJobParams.FileFormat = TFileFormat::Flv;
    engine.FNaming.BatchDestFolder = "/out";
    EXPECT_EQ(engine.ResultFileName(0), "/out/rvn_clip.flv");
}

// A result name that another entry has as its result or its source gets the
// next free number; the entry's own result does not count.
TEST_F(EngineTest, ResultNameTakenByAnotherEntryGetsANumber) {
    const std::string clip = test::StandardClip("h264-aac.mp4");
    // Two folders let two entries share the base name clip. Once all results go to one folder,
    // both want rvn_clip.mp4.
    std::filesystem::create_directories(dir + "/a");
    std::filesystem::create_directories(dir + "/b");
    engine.AddFile(CopyAs(clip, "a/clip.mp4"));
    engine.AddFile(CopyAs(clip, "b/clip.mp4"));
    engine.AddFile(CopyAs(clip, "rvn_x.mp4"));
    engine.AddFile(CopyAs(clip, "x.mp4"));
    engine.FNaming.BatchDestFolder = dir + "/out";
    EXPECT_EQ(engine.ResultFileName(1), dir + "/out/rvn_clip.mp4") << "nothing taken yet";
    // Names are claimed through the entries alone: no result is written in this test, and the out
    // folder is never made.
    engine.FFiles[0].OutputPath = engine.ResultFileName(0);
    EXPECT_EQ(engine.ResultFileName(0), dir + "/out/rvn_clip.mp4") << "its own result";
    EXPECT_EQ(engine.ResultFileName(1), dir + "/out/rvn_clip (2).mp4");
    engine.FFiles[1].OutputPath = engine.ResultFileName(1);
    // Takes number 3 as well. If entry 1's own result counted against it, it would now move on to
    // 4 instead of keeping 2.
    engine.FFiles[2].OutputPath = dir + "/out/rvn_clip (3).mp4";
    EXPECT_EQ(engine.ResultFileName(1), dir + "/out/rvn_clip (2).mp4") << "it keeps its name";
    EXPECT_EQ(engine.ResultFileName(0), dir + "/out/rvn_clip.mp4");

    // With no folder set, results go beside their sources, where x.mp4 would become rvn_x.mp4, the
    // file that entry 2 was added from.
    engine.FNaming.BatchDestFolder.clear();
    EXPECT_EQ(engine.ResultFileName(3), dir + "/rvn_x (2).mp4") << "rvn_x.mp4 is another entry's source";
}

// Probing a FIFO could wait for ever: it never enters the list.
TEST_F(EngineTest, FileThatIsNoRegularFileIsRefused) {
    // The name ends in .mp4, so the extension check lets it through and the refusal comes from the
    // kind of file.
    const test::TFifo fifo(dir + "/pipe.mp4", test::TFifoWriter::None);
    const std::string refusal = engine.AddFile(fifo.Path());
    EXPECT_EQ(refusal, LoadResString(TMsg::NotRegularFile) + fifo.Path());
    EXPECT_TRUE(engine.FFiles.empty());
    EXPECT_EQ(engine.FLog, refusal + "\r\n");
    // An empty return means the file was taken, and an earlier refusal does not hinder it.
    EXPECT_EQ(engine.AddFile(CopyAs(test::StandardClip("h264-aac.mp4"), "clip.mp4")), "");
    EXPECT_EQ(engine.FFiles.size(), 1u);
}

TEST_F(EngineTest, NeedsConversionComparesSettingsStateAndName) {
    const std::string path = CopyAs(test::StandardClip("h264-aac.mp4"), "clip.mp4");
    engine.AddFile(path);
    TFileItem& item = engine.FFiles[0];
    EXPECT_TRUE(engine.CurrentNeedsConversion()) << "a ready file";
    // As a finished conversion with the current settings leaves it.
    item.State = TComprState::Done;
    // The settings the result was made with; a later difference from the current ones calls for a
    // new conversion.
    item.Snapshot = engine.FParams;
    item.OutputPath = engine.ResultFileName(0);
    std::ofstream(item.OutputPath) << "result";
    EXPECT_FALSE(engine.CurrentNeedsConversion());
    EXPECT_FALSE(engine.NeedsConversion(1)) << "no such file";
    EXPECT_FALSE(engine.NeedsConversion(-1));

    TComprParams changed = engine.FParams;
    changed.Contrast = 5;
    engine.SetParams(changed);
    EXPECT_TRUE(engine.CurrentNeedsConversion()) << "a setting that is no option still counts";
    item.Snapshot = engine.FParams;
    // False leaves the serial alone and true adds one. It is part of the comparison, so a bump
    // makes the result stale even when no setting differs.
    engine.BumpParamsSerial(false);
    EXPECT_FALSE(engine.CurrentNeedsConversion());
    engine.BumpParamsSerial(true);
    EXPECT_TRUE(engine.CurrentNeedsConversion());
    EXPECT_EQ(engine.FParams.ChangeSerial, 1u);
    item.Snapshot = engine.FParams;

    // A caller's copy of the settings may hold an old serial; if SetParams took it over, bumps
    // made since the copy would be lost or undone.
    changed.ChangeSerial = 99;
    engine.SetParams(changed);
    EXPECT_EQ(engine.FParams.ChangeSerial, 1u) << "SetParams keeps the serial";
    EXPECT_FALSE(engine.CurrentNeedsConversion());

    // The name is worked out afresh as new_clip.mp4, which no longer matches the stored output
    // path. Restoring the prefix makes them match again.
    engine.FNaming.BatchFNPrefix = "new_";
    EXPECT_TRUE(engine.CurrentNeedsConversion()) << "another result name";
    engine.FNaming.BatchFNPrefix = "rvn_";
    EXPECT_FALSE(engine.CurrentNeedsConversion());
    fs::remove(item.OutputPath);
    EXPECT_TRUE(engine.CurrentNeedsConversion()) << "the result has gone";
    // The same settings would be expected to fail again, so only a change in them makes the file
    // due.
    item.State = TComprState::Error;
    item.Snapshot = engine.FParams;
    EXPECT_FALSE(engine.CurrentNeedsConversion()) << "a failed file has no result to miss";
    // Index 0 is still a valid entry, but without a selection the answer is false.
    engine.SelectFile(-1);
    EXPECT_FALSE(engine.NeedsConversion(0)) << "nothing selected";
}

TEST_F(EngineTest, SelectionFollowsRemoval) {
    const std::string clip = test::StandardClip("h264-aac.mp4");
    for (const char* name : {"a.mp4", "b.mp4", "c.mp4"})
        engine.AddFile(CopyAs(clip, name));
    ASSERT_EQ(engine.FFiles.size(), 3u);
    engine.SelectFile(2);
    engine.RemoveFile(2);
    EXPECT_EQ(engine.FCurIndex, 1) << "the new last file";
    engine.RemoveFile(5);
    engine.RemoveFile(-1);
    EXPECT_EQ(engine.FFiles.size(), 2u) << "indexes outside the list are ignored";
    engine.SelectFile(7);
    EXPECT_EQ(engine.FCurIndex, 1);
    // Removing an entry before the selected one shifts the index from 1 to 0, so that b.mp4 stays
    // selected.
    engine.RemoveFile(0);
    EXPECT_EQ(engine.FCurIndex, 0);
    EXPECT_EQ(engine.FFiles[0].SourceFile, dir + "/b.mp4");
    engine.RemoveFile(0);
    EXPECT_EQ(engine.FCurIndex, -1);
    EXPECT_EQ(engine.FSelSourceSize, 0);
    engine.SelectFile(-3);
    EXPECT_EQ(engine.FCurIndex, -1);
}

TEST_F(EngineTest, StatusFollowsTheSelectionOnlyBetweenRuns) {
    const std::string clip = test::StandardClip("h264-aac.mp4");
    engine.AddFile(CopyAs(clip, "good.mp4"));
    engine.AddFile(test::StandardClip("audio-only.mp4"));
    engine.SelectFile(1);
    EXPECT_EQ(engine.FStatus, TComprState::Error);
    // Set by hand in place of a real run. The selection still moves, but the status keeps showing
    // Error although file 0 is ready.
    engine.FRunning = true;
    engine.SelectFile(0);
    EXPECT_EQ(engine.FStatus, TComprState::Error);
    EXPECT_EQ(engine.FCurIndex, 0);
    engine.FRunning = false;
    // Cleared so that the check below sees the flag raised by this call. File 0 is already
    // selected, so selecting it again is enough to refresh the status.
    engine.FChanged = false;
    engine.SelectFile(0);
    EXPECT_EQ(engine.FStatus, TComprState::Ready);
    EXPECT_TRUE(engine.FChanged);
}

TEST_F(EngineTest, StartRequestWaitsForAFileAndIsDroppedWithIt) {
    const std::string clip = test::StandardClip("h264-aac.mp4");
    engine.FStartRequest = true;
    EXPECT_FALSE(engine.PollRequests().Start) << "an empty list";
    for (const char* name : {"a.mp4", "b.mp4", "c.mp4"})
        engine.AddFile(CopyAs(clip, name));
    // The request made above is still pending: polling reports it without clearing it, which is
    // why later polls see it without its being set again.
    engine.FJobIndex = 2;
    EXPECT_TRUE(engine.PollRequests().Start);
    engine.FListBusy = true;
    EXPECT_FALSE(engine.PollRequests().Start) << "the list is being reshaped";
    engine.FListBusy = false;
    engine.FRunning = true;
    EXPECT_FALSE(engine.PollRequests().Start) << "a run is going";
    engine.FRunning = false;

    engine.RemoveFile(0);
    EXPECT_EQ(engine.FJobIndex, 1) << "the job's file moved down";
    EXPECT_TRUE(engine.PollRequests().Start);
    // The job's own file this time, now at index 1. The request goes with it, so the file that
    // follows is not converted in its place.
    engine.RemoveFile(1);
    EXPECT_EQ(engine.FJobIndex, -1);
    EXPECT_FALSE(engine.FStartRequest) << "the job's file is gone";
    EXPECT_FALSE(engine.PollRequests().Start);

    engine.FStartRequest = true;
    engine.FJobIndex = 0;
    engine.ClearFiles();
    EXPECT_FALSE(engine.FStartRequest);
    EXPECT_EQ(engine.FCurIndex, -1);

    // Unlike a start, a stop is reported even with an empty list.
    engine.FStopRequest = true;
    EXPECT_TRUE(engine.PollRequests().Stop);
}

TEST_F(EngineTest, PausedTimeIsCountedOnce) {
    engine.SetPaused(true);
    std::this_thread::sleep_for(30ms);
    const auto firstPause = engine.FPauseTick;
    // Restarting the pause here would lose the first 30 ms, and the total could fall short of the
    // 60 checked below.
    engine.SetPaused(true); // already paused: the pause keeps its start
    EXPECT_EQ(engine.FPauseTick, firstPause);
    std::this_thread::sleep_for(30ms);
    engine.SetPaused(false);
    // Only a lower bound: sleep_for waits at least the time asked, but a busy machine may make it
    // longer.
    EXPECT_GE(engine.FPausedMs, 60ms);
    const auto paused = engine.FPausedMs;
    engine.SetPaused(false); // not paused: nothing to add
    EXPECT_EQ(engine.FPausedMs, paused);
    EXPECT_FALSE(engine.FPaused);
    EXPECT_TRUE(engine.FChanged);
}

// The window's commands (write, nested write, read inside write), its display
// refresh (read) and the engine thread's polling, all at once on one engine.
TEST_F(EngineTest, LockKeepsWritersReadersAndPollingApart) {
    const std::string clip = test::StandardClip("h264-aac.mp4");
    engine.AddFile(CopyAs(clip, "kept.mp4"));
    const std::string coming = CopyAs(clip, "coming.mp4");
    constexpr int Rounds = 300;
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0}, starts{0}, bumps{0};

    // Seed 0 writes the values 0 to 299 and seed 1 writes 300 to 599, so the two writers never
    // store the same number.
    auto window = [&](int seed) {
        for (int i = 0; i < Rounds; ++i) {
            // Held from the copy to SetParams; otherwise the other writer could change the
            // settings in between and have its change overwritten.
            TWriteLock write(lock);
            TComprParams p = engine.FParams;
            // Always equal: a reader that sees them differ saw half a write.
            p.VideoBitrate = p.VideoFPS = seed * Rounds + i;
            engine.SetParams(p);
            {
                // This thread already holds the write side, so both this lock and the read lock
                // below must be granted to their holder at once, or the test hangs here.
                TWriteLock nested(lock);
                engine.BumpParamsSerial(true);
                ++bumps;
                TReadLock read(lock);
                if (engine.FParams.VideoBitrate != engine.FParams.VideoFPS) ++torn;
            }
            // The size is never 0, as kept.mp4 is not removed, so the remainder is defined. It
            // must be read under the same lock, since the files thread changes the list.
            engine.SelectFile(i % static_cast<int>(engine.FFiles.size()));
            if (i % 3 == 0) {
                engine.FJobIndex = engine.FCurIndex;
                engine.FStartRequest = true;
            }
        }
    };
    auto display = [&] {
        while (!stop) {
            TReadLock read(lock);
            if (engine.FParams.VideoBitrate != engine.FParams.VideoFPS) ++torn;
            // An index past the end would mean that a removal was seen before the selection had
            // been adjusted.
            if (engine.FCurIndex >= static_cast<int>(engine.FFiles.size())) ++torn;
        }
    };
    auto poller = [&] {
        while (!stop) {
            // Polled with no lock held by this thread. A writer may ask again before the write
            // lock below is taken; the two requests then count as one start, so the number of
            // starts is not predictable while writers run.
            if (engine.PollRequests().Start) {
                // What a start does to the request, under the write side.
                TWriteLock write(lock);
                engine.FStartRequest = false;
                ++starts;
            }
            std::this_thread::sleep_for(1ms);
        }
    };
    auto files = [&] {
        for (int i = 0; i < 5; ++i) {
            // Called without the lock, so the add overlaps the other threads. No other thread
            // changes the list's length, so index 1 is the file just added.
            engine.AddFile(coming);
            TWriteLock write(lock);
            if (engine.FFiles.size() == 2) engine.RemoveFile(1);
        }
    };

    std::thread readers[] = {std::thread(display), std::thread(display), std::thread(poller)};
    std::thread writers[] = {std::thread(window, 0), std::thread(window, 1), std::thread(files)};
    // The writers end by themselves, while the readers loop until stop is set, so the writers are
    // joined first.
    for (std::thread& t : writers)
        t.join();
    // One more request, which the poller must take.
    const int taken = [&] {
        // The poller counts under this same lock, so the count and the new request are set as one
        // step. If a writer's request is still pending, it merges with this one, and exactly one
        // more start follows.
        TWriteLock write(lock);
        engine.FJobIndex = 0;
        engine.FStartRequest = true;
        return starts.load();
    }();
    // Gives up after 1000 waits of 10 ms, about ten seconds, so a lost request fails the check
    // below instead of hanging.
    for (int wait = 0; wait < 1000 && starts == taken; ++wait)
        std::this_thread::sleep_for(10ms);
    stop = true;
    for (std::thread& t : readers)
        t.join();

    EXPECT_EQ(torn, 0);
    EXPECT_EQ(starts, taken + 1);
    EXPECT_EQ(bumps, 2 * Rounds);
    // 600 bumps from two threads must give a serial of 600: a smaller one would mean that two
    // increments overlapped or that SetParams put back an old serial.
    EXPECT_EQ(engine.FParams.ChangeSerial, static_cast<uint32_t>(bumps.load()));
    EXPECT_EQ(engine.FFiles.size(), 1u);
    EXPECT_FALSE(engine.FListBusy);
}

} // namespace
} // namespace rvn
