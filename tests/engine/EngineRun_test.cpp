// The run of the compression engine: starting the job's file, its progress,
// time left and predicted size, the results of its task, stopping, and the
// engine thread.

#include "engine/Engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <thread>
#include <utility>

#include "engine/EngineTestSupport.h"
#include "engine/StrRes.h"
#include "platform/DynLib.h"
#include "platform/MainThread.h"
#include "support/MediaClips.h"
#include "support/MediaLibraries.h"
#include "support/TestSupport.h"
#include "support/UnwritableFolder.h"

namespace rvn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const auto* const Libraries = ::testing::AddGlobalTestEnvironment(new test::MediaLibraries(EncoderLibraries));

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The names of the files in the folder.
std::set<std::string> FileNames(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.insert(entry.path().filename().string());
    return names;
}

// Thirty seconds: its conversion is still going when a test acts on it.
std::string LongClip() {
    return test::MakeClip("engine-long.mp4", "-f lavfi -i testsrc2=size=64x48:rate=25:duration=30 "
                                             "-f lavfi -i sine=frequency=440:sample_rate=22050:duration=30 "
                                             "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac");
}

// Settings that every clip converts with.
TComprParams AviSettings() {
    TComprParams params;
    params.FileFormat = TFileFormat::Avi;
    params.VideoCodec = TVideoCodec::Mpeg4;
    params.VideoBitrate = 200;
    params.AudioCodec = TAudioCodec::Mp3;
    params.AudioBitrate = 64;
    return params;
}

// 400 kbit/s of H.264 and 128 kbit/s of audio.
TComprParams H264Settings() {
    TComprParams params;
    params.VideoBitrate = 400;
    params.AudioBitrate = 128;
    params.VideoCodec = TVideoCodec::X264;
    return params;
}

class EngineRunTest : public test::TestFolder {
  protected:
    // Adds a copy of the standard MP4 clip; its index.
    int AddClip(const std::string& name = "clip.mp4") {
        engine.AddFile(CopyAs(test::StandardClip("h264-aac.mp4"), name));
        EXPECT_TRUE(engine.FFiles.back().InfoLoaded) << engine.FFiles.back().StatusText;
        return static_cast<int>(engine.FFiles.size()) - 1;
    }

    // The state that a start leaves: the file converting as task 0 with params.
    void AsConverting(int index, const TComprParams& params = {}) {
        engine.FFiles[index].Snapshot = params;
        engine.FFiles[index].State = TComprState::Converting;
        engine.FTaskMap = {index};
        engine.FJobIndex = index;
        engine.FStatus = TComprState::Converting;
        engine.FRunning = true;
        engine.FStartTick = TComprEngine::TClock::now();
    }

    // The output of task 0 as a start leaves it: the file's result name, and
    // the temporary file beside it that the conversion writes (holding
    // "written"); its path.
    std::string Writing(int index, const std::string& result) {
        engine.FFiles[index].OutputPath = result;
        return WritingTask(0, result);
    }
    // Task's hidden file beside result, holding "written"; its path.
    std::string WritingTask(int task, const std::string& result) {
        THiddenFile temp(result);
        std::ofstream(temp.Path()) << "written";
        const std::string path = temp.Path();
        engine.FTaskOutputs.emplace(task, TComprEngine::TTaskOutput{std::move(temp), result, std::nullopt});
        return path;
    }

    // fileIndex -1 marks the last report of a conversion. The bytes handed to
    // the muxer are those of the file, at the time reported.
    void Progress(int64_t current, int64_t total, int64_t size = 0, int fileIndex = 0) {
        TProgressInfo info;
        info.TaskIndex = 0;
        info.FileIndex = fileIndex;
        info.CurrentDuration = current;
        info.TotalDuration = total;
        info.CurrentSize = size;
        info.PayloadSize = size;
        info.PayloadDuration = current;
        engine.EncoderProgress(engine.FEncoder, &info);
    }

    void Terminate(int taskIndex, bool finished, const std::string& exception = {}) {
        engine.EncoderTerminate(engine.FEncoder, {taskIndex, finished, !exception.empty(), exception});
    }

    // Sets the start request as the window's Compress command does.
    void RequestStart(TComprEngine& target, int index) {
        TWriteLock write(lock);
        target.SelectFile(index);
        target.FJobIndex = index;
        target.FStartRequest = true;
    }

    bool WaitForRunEnd(std::chrono::milliseconds timeout = 20s) {
        return test::WaitUntil(
            [this] {
                TReadLock read(lock);
                return !engine.FRunning && !engine.FStartRequest;
            },
            timeout);
    }

    TMultiReadExclusiveWriteSynchronizer lock;
    // The tests take the engine thread's steps themselves.
    TComprEngine engine{lock, ExecutableDir(), TEngineThread::None};
};

TEST(ComprParamsTest, ProfileFieldsAreSetByName) {
    TComprParams params;
    EXPECT_TRUE(SetComprParam(params, "FileFormat", 3));
    EXPECT_EQ(params.FileFormat, TFileFormat::ThreeGp);
    EXPECT_TRUE(SetComprParam(params, "videobitrate", 640)) << "names without regard to case";
    EXPECT_EQ(params.VideoBitrate, 640);
    EXPECT_TRUE(SetComprParam(params, "FastStart", -1));
    EXPECT_TRUE(params.FastStart);
    EXPECT_TRUE(SetComprParam(params, "Rotation", 2));
    EXPECT_EQ(params.Rotation, TRotation::Right90);
    EXPECT_TRUE(SetComprParam(params, "TrimE", 1500));
    EXPECT_EQ(params.TrimE, 1500);
    EXPECT_TRUE(SetComprParam(params, "WatermarkY", 7));
    EXPECT_EQ(params.WatermarkY, 7);

    const TComprParams before = params;
    EXPECT_FALSE(SetComprParam(params, "Bogus", 1));
    EXPECT_FALSE(SetComprParam(params, "ChangeSerial", 5)) << "not stored in a profile";
    EXPECT_FALSE(SetComprParam(params, "", 5));
    EXPECT_EQ(params, before);
}

// Each key stores a field of its own: setting one changes what that key
// reads and no other key's, and gives the record back unchanged when undone.
TEST(ComprParamsTest, EachProfileKeyStoresAFieldOfItsOwn) {
    const TComprParams start;
    for (const TProfileKey& key : ProfileKeys()) {
        TComprParams params = start;
        const int value = key.Get(start) == key.Max ? key.Min : key.Max;
        key.Set(params, value);
        EXPECT_NE(key.Get(params), key.Get(start)) << key.Name;
        for (const TProfileKey& other : ProfileKeys()) {
            if (&other == &key) continue;
            EXPECT_EQ(other.Get(params), other.Get(start)) << key.Name << " moved " << other.Name;
        }
        key.Set(params, key.Get(start));
        EXPECT_EQ(params, start) << key.Name;
    }
}

TEST_F(EngineRunTest, EstimateFollowsTheBitratesAndTheTrim) {
    const int index = AddClip();
    engine.FFiles[index].DurationMs = 60000;
    engine.FFiles[index].AudioBitRate = 96;
    struct Case {
        const char* name;
        void (*change)(TComprParams&);
        int64_t expected;
    };
    const Case cases[] = {
        {"H.264: 8 kbit/s of overhead", [](TComprParams&) {}, (128 + 400 + 8) * 125 * 60},
        {"MPEG-4: 32 kbit/s of overhead", [](TComprParams& p) { p.VideoCodec = TVideoCodec::Mpeg4; },
         (128 + 400 + 32) * 125 * 60},
        {"copied audio at the source's bitrate", [](TComprParams& p) { p.AudioBitrate = 0; },
         (96 + 400 + 8) * 125 * 60},
        {"no audio", [](TComprParams& p) { p.AudioChannels = TAudioChannels::NoAudio; },
         (400 + 8) * 125 * 60},
        {"3GP audio", [](TComprParams& p) { p.FileFormat = TFileFormat::ThreeGp; },
         (12 + 400 + 8) * 125 * 60},
        {"trim inside the file", [](TComprParams& p) { p.TrimB = 10000, p.TrimE = 20000; },
         (128 + 400 + 8) * 125 * 10},
        {"trim end past the file's end", [](TComprParams& p) { p.TrimB = 5000, p.TrimE = 65000; },
         (128 + 400 + 8) * 125 * 55},
        {"trim start alone counts the whole file", [](TComprParams& p) { p.TrimB = 5000; },
         (128 + 400 + 8) * 125 * 60},
    };
    for (const Case& c : cases) {
        TComprParams params = H264Settings();
        c.change(params);
        engine.SetParams(params);
        EXPECT_EQ(engine.EstimateResultSize(index), c.expected) << c.name;
    }
    EXPECT_EQ(engine.EstimateResultSize(index + 1), 0);

    // Three hours at 100 Mbit/s: far beyond 32 bits.
    engine.FFiles[index].DurationMs = 3 * 3600 * 1000;
    TComprParams big = H264Settings();
    big.VideoBitrate = 100000;
    engine.SetParams(big);
    EXPECT_EQ(engine.EstimateResultSize(index), int64_t{100136} * 125 * 3 * 3600);

    // While the file converts, the settings it was started with count.
    AsConverting(index, AviSettings());
    EXPECT_EQ(engine.EstimateResultSize(index), int64_t{64 + 200 + 32} * 125 * 3 * 3600);
}

TEST_F(EngineRunTest, FilePercentIsAPercentageOrZero) {
    const int index = AddClip();
    engine.FFiles[index].DurationMs = 2000;
    TComprParams trimmed;
    trimmed.TrimB = 500;
    trimmed.TrimE = 1500;
    struct Case {
        const char* name;
        TComprParams params;
        int64_t current, total;
        int fileIndex;
        int expected;
    };
    const Case cases[] = {
        {"half", {}, 500000, 1000000, 0, 50},
        {"rounded", {}, 1, 3, 0, 33},
        {"no total", {}, 500000, 0, 0, 0},
        {"nothing yet, no total", {}, 0, 0, 0, 0},
        {"beyond the total", {}, 1500000, 1000000, 0, 0},
        {"before the start", {}, -5000, 1000000, 0, 0},
        {"last report, past the total by its last frames", {}, 1021678, 1000000, -1, 100},
        {"last report of a stopped conversion", {}, 400000, 1000000, -1, 40},
        {"last report without a total", {}, 400000, 0, -1, 0},
        {"trimmed: the total is the trim length", trimmed, 1000000, 2000000, 0, 100},
        {"trimmed, half way", trimmed, 500000, 2000000, 0, 50},
    };
    for (const Case& c : cases) {
        AsConverting(index, c.params);
        Progress(c.current, c.total, 0, c.fileIndex);
        EXPECT_EQ(engine.FFilePercent, c.expected) << c.name;
        EXPECT_EQ(engine.FTotalPercent, c.expected) << c.name << ": a run converts one file";
    }
}

TEST_F(EngineRunTest, FirstProgressShowsTheFileConverting) {
    const int first = AddClip("a.mp4");
    const int second = AddClip("b.mp4");
    engine.SelectFile(second);
    AsConverting(first);
    engine.FFiles[first].State = TComprState::Queued;
    engine.FChanged = engine.FListChanged = false;
    Progress(100000, 1000000);
    EXPECT_EQ(engine.FFiles[first].State, TComprState::Converting);
    EXPECT_EQ(engine.FCurIndex, first) << "the converting file is selected";
    EXPECT_TRUE(engine.FListChanged);
    EXPECT_TRUE(engine.FChanged);

    // A progress event of a task whose file was removed changes nothing.
    engine.RemoveFile(first);
    engine.FFiles[0].State = TComprState::Ready;
    engine.FFilePercent = 7;
    Progress(500000, 1000000);
    EXPECT_EQ(engine.FFilePercent, 7);
    EXPECT_EQ(engine.FFiles[0].State, TComprState::Ready);
}

TEST_F(EngineRunTest, PredictionMovesFromTheEstimateToTheBytesWritten) {
    const int index = AddClip();
    engine.FFiles[index].DurationMs = 60000;
    AsConverting(index, H264Settings());
    const int64_t estimate = engine.EstimateResultSize(index);
    ASSERT_EQ(estimate, 4020000);

    Progress(0, 60000000, 0);
    EXPECT_EQ(engine.FFiles[index].ResultSize, 0) << "nothing converted yet";
    // At 50 %: the bytes written, extrapolated (2 x 1000000), alone: from
    // half the file on they tell more than the bitrates.
    Progress(30000000, 60000000, 1000000);
    EXPECT_EQ(engine.FFiles[index].ResultSize, 2000000);
    // At 100 %: the bytes written alone.
    Progress(60000000, 60000000, 3000000);
    EXPECT_EQ(engine.FFiles[index].ResultSize, 3000000);
    // At 1 %: nearly the estimate (the bytes written weigh 2 %).
    Progress(600000, 60000000, 40000);
    EXPECT_NEAR(static_cast<double>(engine.FFiles[index].ResultSize),
                static_cast<double>(estimate) * 0.98 + 4000000 * 0.02, 2);
    // Sizes beyond 32 bits: 10 GB written at 100 %.
    Progress(60000000, 60000000, int64_t{10} << 30);
    EXPECT_EQ(engine.FFiles[index].ResultSize, int64_t{10} << 30);
}

// The file lags behind the time reported: its muxer holds what came last, and
// the video encoder's packets trail the audio's. The prediction extrapolates
// the bytes handed to the muxer over the time they stand for.
TEST_F(EngineRunTest, PredictionFollowsTheMuxedBytesNotTheLaggingFile) {
    const int index = AddClip();
    engine.FFiles[index].DurationMs = 60000;
    AsConverting(index, H264Settings());
    const int64_t estimate = engine.EstimateResultSize(index);
    TProgressInfo info;
    info.TotalDuration = 60000000;
    info.CurrentDuration = 30000000;
    info.CurrentSize = 48; // nothing has reached the file yet
    info.PayloadSize = 1000000;
    info.PayloadDuration = 25000000;
    engine.EncoderProgress(engine.FEncoder, &info);
    // 2400000 bytes extrapolated from the 25 s of 60 s that the bytes stand
    // for, not from the 30 s reported, weighted by that share of half the file.
    const double weight = 25.0 / 30;
    EXPECT_NEAR(static_cast<double>(engine.FFiles[index].ResultSize),
                static_cast<double>(estimate) * (1 - weight) + 2400000 * weight, 2);
    // A rate measured on the first frames alone counts for little.
    info.PayloadSize = 10000;
    info.PayloadDuration = 40000;
    engine.EncoderProgress(engine.FEncoder, &info);
    EXPECT_NEAR(static_cast<double>(engine.FFiles[index].ResultSize), static_cast<double>(estimate),
                estimate * 0.005);
    // Before every stream has a packet, the estimate alone.
    info.PayloadDuration = 0;
    engine.EncoderProgress(engine.FEncoder, &info);
    EXPECT_EQ(engine.FFiles[index].ResultSize, estimate);
}

TEST_F(EngineRunTest, TimeLeftFollowsTheElapsedTimeWithoutPauses) {
    const int index = AddClip();
    AsConverting(index);
    Progress(500000, 1000000);
    EXPECT_EQ(engine.FElapsedSec, 0);
    EXPECT_EQ(engine.FTotalSec, 0) << "not before a second has elapsed";
    EXPECT_EQ(engine.FRemainSec, 0);

    // Ten seconds since the start, four of them paused.
    engine.FStartTick = TComprEngine::TClock::now() - 10s - 300ms;
    engine.FPausedMs = 4000ms;
    Progress(500000, 1000000);
    EXPECT_EQ(engine.FElapsedSec, 6);
    EXPECT_EQ(engine.FTotalSec, 12);
    EXPECT_EQ(engine.FRemainSec, 6);
    Progress(750000, 1000000);
    EXPECT_EQ(engine.FTotalSec, 12) << "at most one update per elapsed second";

    engine.FStartTick -= 2s;
    Progress(800000, 1000000);
    EXPECT_EQ(engine.FElapsedSec, 8);
    EXPECT_EQ(engine.FTotalSec, 10);
    EXPECT_EQ(engine.FRemainSec, 2);
    Progress(0, 1000000);
    EXPECT_EQ(engine.FRemainSec, 2) << "no estimate at 0 %";
}

// However a run ends, its times are final then: what it took without its
// pauses (a pause that a stop ends too), as elapsed and as estimated, and
// nothing left.
TEST_F(EngineRunTest, AtTheEndOfARunItsTimesAreFinal) {
    const int index = AddClip();
    const struct {
        const char* name;
        bool finished;
        const char* exception;
        bool stoppedWhilePaused;
        int elapsed;
    } cases[] = {
        {"done", true, "", false, 10},
        {"stopped", false, "", false, 10},
        {"failed", false, "No space left on device", false, 10},
        {"stopped while paused for 3 s", false, "", true, 7},
    };
    for (const auto& c : cases) {
        AsConverting(index);
        engine.FLastEtaSec = 0; // as a start leaves it
        // Ten seconds since the start, four of them paused: 6 s elapsed, 12 s estimated.
        engine.FStartTick = TComprEngine::TClock::now() - 10s - 300ms;
        engine.FPausedMs = 4000ms;
        Progress(500000, 1000000);
        ASSERT_EQ(engine.FRemainSec, 6) << c.name;
        // Four seconds later the run ends.
        engine.FStartTick -= 4s;
        if (c.stoppedWhilePaused) {
            engine.FPaused = true;
            engine.FPauseTick = TComprEngine::TClock::now() - 3s;
            engine.StopCompression();
        }
        Terminate(0, c.finished, c.exception);
        Terminate(-1, true);
        EXPECT_FALSE(engine.FRunning) << c.name;
        EXPECT_EQ(engine.FElapsedSec, c.elapsed) << c.name;
        EXPECT_EQ(engine.FTotalSec, c.elapsed) << c.name;
        EXPECT_EQ(engine.FRemainSec, 0) << c.name;
    }
}

TEST_F(EngineRunTest, FinishedTaskRecordsTheRealSizeBeyondTwoGigabytes) {
    const int index = AddClip();
    AsConverting(index);
    engine.FFileNumber = 1;
    engine.FFiles[index].OutputPath = dir + "/result.avi";
    // Sparse: no disk space is taken.
    { std::ofstream(dir + "/result.avi"); }
    constexpr int64_t size = (int64_t{3} << 30) + 5;
    fs::resize_file(dir + "/result.avi", size);

    Terminate(0, true);
    const TFileItem& item = engine.FFiles[index];
    EXPECT_EQ(item.State, TComprState::Done);
    EXPECT_EQ(item.ResultSize, size);
    EXPECT_EQ(engine.FSelResultSize, size);
    EXPECT_EQ(engine.FStatus, TComprState::Done);
    EXPECT_EQ(engine.FSuccessCount, 1);
    EXPECT_EQ(engine.FFileNumber, 2);
    EXPECT_EQ(engine.FDoneDurSec, item.DurationSec);
    EXPECT_TRUE(fs::exists(dir + "/result.avi"));
    EXPECT_TRUE(engine.FRunning) << "until the run's final event";

    Terminate(-1, true);
    EXPECT_FALSE(engine.FRunning);
    EXPECT_TRUE(engine.FTaskMap.empty());
    EXPECT_EQ(engine.FStatus, TComprState::Done) << "the final event keeps the file's outcome";
    EXPECT_EQ(engine.FLog, "") << "no failure to log";
}

TEST_F(EngineRunTest, UnfinishedTaskLeavesNoOutput) {
    struct Case {
        const char* name;
        std::string exception;
        TComprState state;
        std::string text;
    };
    const Case cases[] = {
        {"stopped", "", TComprState::Ready, ""},
        {"failed", "Invalid argument", TComprState::Error, "Invalid argument"},
        {"failed in a filter", "Error while filtering", TComprState::Error,
         LoadResString(TMsg::InvalidCombination)},
        {"failed by an access violation", "Access violation at address 0", TComprState::Error,
         LoadResString(TMsg::InvalidCombination)},
    };
    const int index = AddClip();
    for (const Case& c : cases) {
        // A file of the result's name that was there before the run stays as it was.
        const std::string output = dir + "/partial.avi";
        std::ofstream(output) << "older";
        AsConverting(index);
        const std::string temp = Writing(index, output);
        engine.FFiles[index].ResultSize = 1234;
        engine.FLog.clear();
        engine.FListChanged = false;
        Terminate(0, false, c.exception);
        const TFileItem& item = engine.FFiles[index];
        EXPECT_EQ(item.State, c.state) << c.name;
        EXPECT_EQ(item.StatusText, c.text) << c.name;
        EXPECT_EQ(item.ResultSize, 0) << c.name;
        EXPECT_EQ(item.OutputPath, "") << c.name;
        EXPECT_FALSE(fs::exists(temp)) << c.name;
        EXPECT_EQ(ReadFile(output), "older") << c.name;
        EXPECT_TRUE(engine.FTaskOutputs.empty()) << c.name;
        EXPECT_EQ(engine.FStatus, c.state) << c.name;
        EXPECT_EQ(engine.FSuccessCount, 0) << c.name;
        EXPECT_TRUE(engine.FListChanged) << c.name;
        EXPECT_EQ(engine.FLog, c.exception.empty() ? "" : "#0 Error: " + c.exception + "\r\n") << c.name;
    }
}

TEST_F(EngineRunTest, ResultOfARemovedFileIsNotRecordedOnAnother) {
    const int first = AddClip("a.mp4");
    AddClip("b.mp4");
    AsConverting(first);
    engine.RemoveFile(first);
    EXPECT_EQ(engine.FTaskMap, std::vector<int>{-1});
    engine.FFiles[0].OutputPath = dir + "/b-result.avi";
    std::ofstream(dir + "/b-result.avi") << "kept";
    Terminate(0, false);
    EXPECT_EQ(engine.FFiles[0].State, TComprState::Ready);
    EXPECT_TRUE(fs::exists(dir + "/b-result.avi"));
    Terminate(-1, true);
    EXPECT_FALSE(engine.FRunning);
}

// The end of a task whose file left the list while it converted: what it
// wrote stays only when it finished, and the run ends as the task did.
TEST_F(EngineRunTest, RemovedFilesTaskKeepsItsOutputOnlyWhenFinished) {
    struct Case {
        const char* name;
        bool finished;
        std::string exception;
        bool removedAfterItsEnd;
        bool kept;
        TComprState status;
    };
    const Case cases[] = {
        {"stopped", false, "", false, false, TComprState::Ready},
        {"failed", false, "Invalid argument", false, false, TComprState::Ready},
        {"finished with an exception", true, "Invalid argument", false, false, TComprState::Ready},
        {"finished before the stop came", true, "", false, true, TComprState::Done},
        {"removed after its end was recorded", true, "", true, true, TComprState::Done},
    };
    for (const Case& c : cases) {
        engine.ClearFiles();
        const int index = AddClip(std::string(c.name) + ".mp4");
        const std::string output = dir + "/result.avi";
        AsConverting(index);
        const std::string temp = Writing(index, output);
        if (c.removedAfterItsEnd) Terminate(0, c.finished, c.exception);
        engine.RemoveFile(index);
        if (!c.removedAfterItsEnd) Terminate(0, c.finished, c.exception);
        EXPECT_EQ(fs::exists(output), c.kept) << c.name;
        if (c.kept) {
            EXPECT_EQ(ReadFile(output), "written") << c.name;
        }
        EXPECT_FALSE(fs::exists(temp)) << c.name;
        EXPECT_EQ(engine.FStatus, c.status) << c.name;
        Terminate(-1, true);
        EXPECT_FALSE(engine.FRunning) << c.name;
        EXPECT_EQ(fs::exists(output), c.kept) << c.name << ": the run's end changes nothing";
        fs::remove(output);
    }
}

TEST_F(EngineRunTest, QueuedFileConvertsToItsEnd) {
    const int index = AddClip();
    engine.SetParams(AviSettings());
    RequestStart(engine, index);
    engine.StartCompression();
    {
        TReadLock read(lock);
        const TFileItem& item = engine.FFiles[index];
        EXPECT_EQ(item.State, TComprState::Converting) << item.StatusText;
        EXPECT_EQ(item.OutputPath, dir + "/rvn_clip.avi");
        EXPECT_EQ(item.Snapshot, engine.FParams);
        EXPECT_TRUE(engine.FRunning);
        EXPECT_FALSE(engine.FStartRequest);
        EXPECT_EQ(engine.FStatus, TComprState::Converting);
        EXPECT_EQ(engine.FQueuedCount, 1);
        EXPECT_EQ(engine.FTaskMap, std::vector<int>{index});
        EXPECT_EQ(engine.FLog, "***File has been added to convert list.\r\n***Resulting file: " + dir +
                                   "/rvn_clip.avi\r\n");
        EXPECT_EQ(engine.FEncoder.TaskCount(), 1);
        ASSERT_EQ(engine.FTaskOutputs.size(), 1u);
        const std::string temp = engine.FTaskOutputs.begin()->second.Temp.Path();
        EXPECT_TRUE(fs::path(temp).filename().string().starts_with(".ravelin-")) << temp;
        EXPECT_EQ(fs::path(temp).extension(), ".avi") << "the same muxer";
        EXPECT_EQ(fs::path(temp).parent_path(), fs::path(dir));
    }
    ASSERT_TRUE(WaitForRunEnd());
    const TFileItem& item = engine.FFiles[index];
    EXPECT_EQ(item.State, TComprState::Done) << item.StatusText;
    EXPECT_EQ(engine.FStatus, TComprState::Done);
    EXPECT_EQ(item.ResultSize, static_cast<int64_t>(fs::file_size(item.OutputPath)));
    EXPECT_EQ(engine.FSuccessCount, 1);
    EXPECT_EQ(engine.FEncoder.TaskCount(), 0) << "the final event clears the tasks";
    EXPECT_FALSE(engine.CurrentNeedsConversion()) << "converted with the current settings";
    EXPECT_EQ(FileNames(dir), (std::set<std::string>{"clip.mp4", "rvn_clip.avi"}))
        << "no temporary file left";
}

// Two engines (two windows, or a window and the tool) converting two sources
// of one name into one folder: the later result takes the next free name
// instead of replacing the earlier one. A result that was there before a run
// is replaced, as ever.
TEST_F(EngineRunTest, TwoEnginesKeepBothResultsOfOneName) {
    fs::create_directories(dir + "/a");
    fs::create_directories(dir + "/b");
    fs::copy_file(test::StandardClip("h264-aac.mp4"), dir + "/a/clip.mp4");
    fs::copy_file(LongClip(), dir + "/b/clip.mp4");
    TMultiReadExclusiveWriteSynchronizer otherLock;
    TComprEngine other{otherLock, ExecutableDir(), TEngineThread::None};
    for (TComprEngine* each : {&engine, &other}) {
        each->SetParams(AviSettings());
        each->FNaming.BatchDestFolder = dir + "/out";
    }
    engine.AddFile(dir + "/a/clip.mp4");
    other.AddFile(dir + "/b/clip.mp4");
    RequestStart(engine, 0);
    engine.StartCompression();
    {
        TWriteLock write(otherLock);
        other.SelectFile(0);
        other.FJobIndex = 0;
        other.FStartRequest = true;
    }
    other.StartCompression();
    // Both are queued before either end is recorded (in this thread).
    ASSERT_TRUE(test::WaitUntil([&] { return !engine.FRunning && !other.FRunning; }, 120s));
    const TFileItem& first = engine.FFiles[0];
    const TFileItem& second = other.FFiles[0];
    ASSERT_EQ(first.State, TComprState::Done) << first.StatusText;
    ASSERT_EQ(second.State, TComprState::Done) << second.StatusText;
    EXPECT_NE(first.OutputPath, second.OutputPath);
    EXPECT_EQ((std::set<std::string>{first.OutputPath, second.OutputPath}),
              (std::set<std::string>{dir + "/out/rvn_clip.avi", dir + "/out/rvn_clip (2).avi"}));
    EXPECT_EQ(first.ResultSize, static_cast<int64_t>(fs::file_size(first.OutputPath)));
    EXPECT_EQ(second.ResultSize, static_cast<int64_t>(fs::file_size(second.OutputPath)));
    EXPECT_NE(first.ResultSize, second.ResultSize) << "each its own source's result";
    EXPECT_EQ(FileNames(dir + "/out"), (std::set<std::string>{"rvn_clip.avi", "rvn_clip (2).avi"}));

    // Again: the results there before the run are replaced.
    const std::string firstPath = first.OutputPath;
    RequestStart(engine, 0);
    engine.FFiles[0].State = TComprState::Ready;
    engine.StartCompression();
    ASSERT_TRUE(WaitForRunEnd());
    EXPECT_EQ(engine.FFiles[0].State, TComprState::Done) << engine.FFiles[0].StatusText;
    EXPECT_EQ(engine.FFiles[0].OutputPath, dir + "/out/rvn_clip.avi");
    EXPECT_EQ(FileNames(dir + "/out"), (std::set<std::string>{"rvn_clip.avi", "rvn_clip (2).avi"}));
}

// The temporary file's name does not grow with the result's: a result name
// of 255 bytes, the most a name may have, is written.
TEST_F(EngineRunTest, ResultNameOfTheLongestLengthIsWritten) {
    const std::string name = std::string(247, 'n') + ".mp4";
    const int index = AddClip(name);
    engine.SetParams(AviSettings());
    RequestStart(engine, index);
    engine.StartCompression();
    ASSERT_TRUE(WaitForRunEnd());
    const TFileItem& item = engine.FFiles[index];
    EXPECT_EQ(item.State, TComprState::Done) << item.StatusText;
    EXPECT_EQ(fs::path(item.OutputPath).filename().string().size(), 255u);
    EXPECT_TRUE(fs::exists(item.OutputPath));
}

// The refusal comes before anything is opened, so the source keeps its bytes.
TEST_F(EngineRunTest, ResultThatIsTheSourceIsRefused) {
    struct Case {
        const char* name;
        void (*arrange)(TComprEngine&, const std::string& dir);
    };
    const Case cases[] = {
        {"the same name", [](TComprEngine& e, const std::string&) { e.FNaming.BatchFNPrefix = ""; }},
        {"no prefix, no suffix",
         [](TComprEngine& e, const std::string&) {
             e.FNaming.BatchFNPrefType = TAffixKind::None;
             e.FNaming.BatchFNSufType = TAffixKind::None;
         }},
        {"a link to the source",
         [](TComprEngine& e, const std::string& dir) {
             fs::create_directory(dir + "/out");
             fs::create_symlink(dir + "/clip.mp4", dir + "/out/rvn_clip.mp4");
             e.FNaming.BatchDestFolder = dir + "/out";
         }},
        {"the source read through protocols",
         [](TComprEngine& e, const std::string& dir) {
             e.FFiles[0].SourceFile = "async:cache:" + dir + "/./clip.mp4";
             e.FNaming.BatchFNPrefix = "";
             e.FNaming.BatchDestFolder = dir;
         }},
    };
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        engine.ClearFiles();
        engine.FNaming = {};
        const int index = AddClip("clip.mp4");
        const std::string source = engine.FFiles[index].SourceFile;
        const std::string bytes = ReadFile(source);
        TComprParams params = AviSettings();
        params.FileFormat = TFileFormat::Original;
        engine.SetParams(params);
        c.arrange(engine, dir);
        engine.FLog.clear();
        RequestStart(engine, index);
        engine.StartCompression();

        const TFileItem& item = engine.FFiles[index];
        EXPECT_EQ(item.State, TComprState::Error) << c.name;
        EXPECT_EQ(item.StatusText, "Source and resulting file names are identical.") << c.name;
        EXPECT_EQ(item.OutputPath, "") << c.name;
        EXPECT_EQ(engine.FLog,
                  "***Cannot do convert, error: Source and resulting file names are identical.\r\n")
            << c.name;
        EXPECT_FALSE(engine.FRunning) << c.name;
        EXPECT_EQ(engine.FStatus, TComprState::Error) << c.name;
        EXPECT_EQ(engine.FEncoder.TaskCount(), 0) << c.name;
        EXPECT_EQ(ReadFile(source), bytes) << c.name;
    }
}

// Each way the file cannot be queued: the file takes the error, the run ends
// at once and nothing stays on the encoder.
TEST_F(EngineRunTest, FileThatCannotBeQueuedEndsTheRunInError) {
    struct Case {
        const char* name;
        void (*arrange)(TComprEngine&, const std::string& source);
        std::string logStart;
        std::string textPart;
    };
    const Case cases[] = {
        {"source gone", [](TComprEngine&, const std::string& source) { fs::remove(source); },
         "***File open error: ", "No such file or directory"},
        {"no such encoder",
         [](TComprEngine& e, const std::string&) {
             e.FCodecMap = {"h264=nosuchencoder"};
             TComprParams params = AviSettings();
             params.VideoCodec = TVideoCodec::Original;
             e.SetParams(params);
         },
         "***Cannot do convert, error: ", "nosuchencoder"},
        {"watermark image missing",
         [](TComprEngine& e, const std::string& source) {
             TComprParams params = AviSettings();
             params.Watermark = true;
             e.SetParams(params);
             e.FWatermarkFile = source + ".png";
         },
         "Watermark image file not found!", "Watermark image file not found!"},
    };
    for (const Case& c : cases) {
        engine.ClearFiles();
        engine.SetParams(AviSettings());
        engine.FLog.clear();
        const int index = AddClip(std::string(c.name) + ".mp4");
        c.arrange(engine, engine.FFiles[index].SourceFile);
        RequestStart(engine, index);
        engine.StartCompression();
        const TFileItem& item = engine.FFiles[index];
        EXPECT_EQ(item.State, TComprState::Error) << c.name;
        EXPECT_NE(item.StatusText.find(c.textPart), std::string::npos) << c.name << ": " << item.StatusText;
        EXPECT_TRUE(engine.FLog.starts_with(c.logStart)) << c.name << ": " << engine.FLog;
        EXPECT_TRUE(engine.FLog.ends_with("\r\n")) << c.name;
        EXPECT_FALSE(engine.FRunning) << c.name;
        EXPECT_EQ(engine.FStatus, TComprState::Error) << c.name;
        EXPECT_EQ(engine.FEncoder.TaskCount(), 0) << c.name;
        EXPECT_FALSE(engine.FEncoder.Working()) << c.name;
    }
}

TEST_F(EngineRunTest, StartRequestOfARemovedFileIsDropped) {
    const int index = AddClip();
    RequestStart(engine, index);
    engine.RemoveFile(index);
    AddClip("other.mp4");
    engine.FStartRequest = true; // as a window that sets it again on its own
    ASSERT_EQ(engine.FJobIndex, -1);
    const TComprState status = engine.FStatus;
    engine.StartCompression();
    EXPECT_FALSE(engine.FStartRequest);
    EXPECT_FALSE(engine.FRunning);
    EXPECT_EQ(engine.FStatus, status);
    EXPECT_EQ(engine.FFiles[0].State, TComprState::Ready);
    EXPECT_EQ(engine.FLog, "");
    EXPECT_EQ(engine.FEncoder.TaskCount(), 0);
}

// An exception while the file is queued (here: the encoder is busy with a
// run that is not the engine's) ends the start cleanly.
TEST_F(EngineRunTest, ExceptionWhileStartingLeavesTheFileInError) {
    TInputOptions input;
    input.Options = "-f lavfi";
    const int other = engine.FEncoder.AddTask("testsrc=s=32x24", &input);
    ASSERT_GE(other, 0) << engine.FEncoder.LastError;
    TOutputOptions output;
    output.Options = "-f null";
    ASSERT_GE(engine.FEncoder.SetOutput(other, "-", &output), 0) << engine.FEncoder.LastError;
    engine.FEncoder.StartTask(1);

    const int index = AddClip();
    engine.SetParams(AviSettings());
    RequestStart(engine, index);
    engine.StartCompression();
    {
        const TFileItem& item = engine.FFiles[index];
        EXPECT_EQ(item.State, TComprState::Error);
        EXPECT_EQ(item.StatusText, "Cannot AddTask while working.");
        EXPECT_EQ(engine.FLog, "***Cannot do convert, error: Cannot AddTask while working.\r\n");
        EXPECT_FALSE(engine.FRunning);
        EXPECT_EQ(engine.FStatus, TComprState::Error);
    }
    // The lock is free for another thread.
    std::atomic<bool> taken{false};
    std::thread([&] {
        TWriteLock write(lock);
        taken = true;
    }).join();
    EXPECT_TRUE(taken);

    // The other run is still going, untouched, and its end does not touch the file.
    EXPECT_TRUE(engine.FEncoder.Working());
    engine.FEncoder.Stop(true);
    EXPECT_TRUE(test::WaitUntil([&] { return engine.FEncoder.TaskCount() == 0; }));
    EXPECT_EQ(engine.FFiles[index].State, TComprState::Error);
    EXPECT_EQ(engine.FFiles[index].StatusText, "Cannot AddTask while working.");
}

TEST_F(EngineRunTest, PauseReachesTheEncoder) {
    engine.AddFile(CopyAs(LongClip(), "long.mp4"));
    engine.SetParams(AviSettings());
    RequestStart(engine, 0);
    engine.StartCompression();
    ASSERT_TRUE(engine.FRunning) << engine.FFiles[0].StatusText;
    // Without the main thread's queue pumped, the run cannot end meanwhile.
    engine.SetPaused(true);
    EXPECT_TRUE(engine.FEncoder.Paused());
    engine.SetPaused(false);
    EXPECT_FALSE(engine.FEncoder.Paused());
    engine.SetPaused(true);
    engine.StopCompression();
    EXPECT_FALSE(engine.FPaused) << "a stop ends the pause";
    ASSERT_TRUE(WaitForRunEnd());
    EXPECT_EQ(engine.FFiles[0].State, TComprState::Ready) << "stopped";
    EXPECT_FALSE(fs::exists(dir + "/rvn_long.avi"));
}

// ---- A run of every file

class AllFilesRunTest : public EngineRunTest {
  protected:
    // Sets the start request as the window's Compress All command does.
    void RequestAllFiles(TComprEngine& target) {
        TWriteLock write(lock);
        target.SelectFile(0);
        target.FJobIndex = TComprEngine::AllFiles;
        target.FStartRequest = true;
    }

    // The state that a start of every file leaves: the files converting as
    // the tasks that map to them, each queued.
    void AsBatch(const std::vector<int>& taskMap) {
        engine.FTaskMap = taskMap;
        engine.FQueuedDurSec = 0;
        for (const int index : taskMap) {
            engine.FFiles[index].State = TComprState::Queued;
            engine.FQueuedDurSec += engine.FFiles[index].DurationSec;
        }
        engine.FQueuedCount = static_cast<int>(taskMap.size());
        engine.FFileNumber = 1;
        engine.FStatus = TComprState::Queued;
        engine.FRunning = true;
        engine.FStartTick = TComprEngine::TClock::now();
    }

    void TaskProgress(int taskIndex, int64_t current, int64_t total) {
        TProgressInfo info;
        info.TaskIndex = taskIndex;
        info.CurrentDuration = current;
        info.TotalDuration = total;
        engine.EncoderProgress(engine.FEncoder, &info);
    }
};

// A clip of the given length in seconds, 64x48 with sound.
std::string SecondsClip(int seconds) {
    const std::string length = std::to_string(seconds);
    return test::MakeClip("engine-" + length + "s.mp4",
                          "-f lavfi -i testsrc2=size=64x48:rate=25:duration=" + length +
                              " -f lavfi -i sine=frequency=440:sample_rate=22050:duration=" + length +
                              " -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac");
}

// Every file that can and needs to be converted is queued, in list order; a
// file that cannot be queued takes its error and the others go on; the
// tasks convert one after another and the run ends as all done.
TEST_F(AllFilesRunTest, EveryFileThatNeedsItIsQueuedAndConverted) {
    engine.SetParams(AviSettings());
    const int first = AddClip("a.mp4");
    // Converted before with these settings, its result in place.
    const int converted = AddClip("b.mp4");
    engine.FJobParams = engine.FParams;
    engine.FFiles[converted].State = TComprState::Done;
    engine.FFiles[converted].Snapshot = engine.FParams;
    engine.FFiles[converted].OutputPath = engine.ResultFileName(converted);
    std::ofstream(engine.FFiles[converted].OutputPath) << "converted before";
    engine.AddFile(CopyAs(test::StandardClip("audio-only.mp4"), "sound.mp4"));
    const int gone = AddClip("gone.mp4");
    fs::remove(engine.FFiles[gone].SourceFile);
    engine.AddFile(CopyAs(SecondsClip(2), "c.mp4"));
    const int last = 4;
    ASSERT_TRUE(engine.AnyNeedsConversion());

    std::vector<std::pair<int, int>> progress; // file, total percent
    const TEncProgressEvent record = engine.FEncoder.OnProgress;
    engine.FEncoder.OnProgress = [&](TCustomEncoder& sender, TProgressInfo* info) {
        record(sender, info);
        progress.emplace_back(engine.FCurIndex, engine.FTotalPercent);
    };
    RequestAllFiles(engine);
    engine.StartCompression();
    {
        TReadLock read(lock);
        EXPECT_TRUE(engine.FRunning);
        EXPECT_EQ(engine.FStatus, TComprState::Queued);
        // Only the first file is open; the others wait for their turns.
        EXPECT_EQ(engine.FTaskMap, std::vector<int>{first});
        EXPECT_EQ(engine.FEncoder.TaskCount(), 1);
        EXPECT_EQ(test::HiddenFilesIn(dir).size(), 1u);
        EXPECT_EQ(engine.FQueuedCount, 3);
        EXPECT_EQ(engine.FQueuedDurSec, engine.FFiles[first].DurationSec + engine.FFiles[gone].DurationSec +
                                            engine.FFiles[last].DurationSec);
        const TComprState states[] = {TComprState::Queued, TComprState::Done, TComprState::Error,
                                      TComprState::Queued, TComprState::Queued};
        for (int index = 0; index <= last; ++index)
            EXPECT_EQ(engine.FFiles[index].State, states[index]) << index;
        EXPECT_EQ(engine.FFiles[gone].OutputPath, dir + "/rvn_gone.avi") << "its name is kept for it";
        EXPECT_EQ(engine.FFiles[2].StatusText, "No video data") << "left as probing found it";
    }
    ASSERT_TRUE(WaitForRunEnd(120s));
    EXPECT_EQ(engine.FStatus, TComprState::AllDone);
    // The file whose source had gone fails at its turn, as it failed to queue
    // before, and leaves the run's queue.
    EXPECT_EQ(engine.FFiles[gone].State, TComprState::Error);
    EXPECT_NE(engine.FFiles[gone].StatusText.find("No such file or directory"), std::string::npos)
        << engine.FFiles[gone].StatusText;
    EXPECT_NE(engine.FLog.find("***File open error: "), std::string::npos) << engine.FLog;
    EXPECT_EQ(engine.FQueuedCount, 2);
    for (const int index : {first, last}) {
        const TFileItem& item = engine.FFiles[index];
        EXPECT_EQ(item.State, TComprState::Done) << item.StatusText;
        EXPECT_EQ(item.ResultSize, static_cast<int64_t>(fs::file_size(item.OutputPath)));
    }
    EXPECT_EQ(ReadFile(engine.FFiles[converted].OutputPath), "converted before");
    EXPECT_EQ(engine.FFiles[converted].State, TComprState::Done);
    EXPECT_EQ(engine.FSuccessCount, 2);
    EXPECT_EQ(engine.FFailedCount, 1) << "the file whose source had gone";
    EXPECT_EQ(engine.FFileNumber, 3);
    EXPECT_EQ(engine.FTotalPercent, 100);
    EXPECT_TRUE(engine.FTaskMap.empty());
    EXPECT_EQ(engine.FEncoder.TaskCount(), 0);
    for (const int index : {first, converted, last})
        EXPECT_FALSE(engine.NeedsConversion(index)) << index;
    // Failed when it was queued: no result, so converted again, as any file that failed.
    EXPECT_EQ(engine.FFiles[gone].OutputPath, "");
    EXPECT_TRUE(engine.NeedsConversion(gone));
    EXPECT_EQ(FileNames(dir), (std::set<std::string>{"a.mp4", "b.mp4", "sound.mp4", "c.mp4", "rvn_a.avi",
                                                     "rvn_b.avi", "rvn_c.avi"}))
        << "no temporary file left";

    // The files in list order, the whole run's percentage never going back.
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front().first, first);
    EXPECT_EQ(progress.back().first, last);
    for (size_t i = 1; i < progress.size(); ++i) {
        EXPECT_GE(progress[i].first, progress[i - 1].first) << i;
        EXPECT_GE(progress[i].second, progress[i - 1].second) << i;
    }
}

// The hidden file of the second file's result cannot be made when its turn
// comes: that file fails alone, with the system's reason, and the files
// before and after it convert; the run counts the failure.
TEST_F(AllFilesRunTest, FileWhoseResultCannotBeWrittenFailsAlone) {
    engine.SetParams(AviSettings());
    for (const char* folder : {"/before", "/locked", "/after"})
        fs::create_directory(dir + folder);
    const int before = AddClip("before/a.mp4");
    const int locked = AddClip("locked/b.mp4");
    const int after = AddClip("after/c.mp4");
    {
        // The turns come in this thread, which delivers the encoder's events.
        const test::TUnwritableFolder unwritable(dir + "/locked");
        ASSERT_TRUE(unwritable.Refuses());
        RequestAllFiles(engine);
        engine.StartCompression();
        EXPECT_EQ(engine.FFiles[locked].State, TComprState::Queued) << "waiting for its turn";
        ASSERT_TRUE(WaitForRunEnd(120s));
    }
    EXPECT_EQ(engine.FFiles[locked].State, TComprState::Error);
    EXPECT_EQ(engine.FFiles[locked].StatusText,
              "Cannot save the resulting file " + dir + "/locked/rvn_b.avi: " + std::strerror(EACCES));
    EXPECT_EQ(engine.FFiles[locked].OutputPath, "");
    EXPECT_NE(engine.FLog.find("***Cannot do convert, error: Cannot save the resulting file"),
              std::string::npos)
        << engine.FLog;
    EXPECT_EQ(engine.FStatus, TComprState::AllDone);
    for (const int index : {before, after}) {
        EXPECT_EQ(engine.FFiles[index].State, TComprState::Done) << engine.FFiles[index].StatusText;
        EXPECT_EQ(engine.FFiles[index].ResultSize,
                  static_cast<int64_t>(fs::file_size(engine.FFiles[index].OutputPath)));
    }
    EXPECT_EQ(engine.FFiles[locked].State, TComprState::Error);
    EXPECT_EQ(engine.FSuccessCount, 2);
    EXPECT_EQ(engine.FFailedCount, 1);
    EXPECT_EQ(FileNames(dir + "/locked"), std::set<std::string>{"b.mp4"});
    EXPECT_EQ(FileNames(dir + "/after"), (std::set<std::string>{"c.mp4", "rvn_c.avi"}));
}

// Files converted before with other settings, their results now meant for a
// folder where none can be made: none of them stays done with a result of
// the older settings; each shows why it failed.
TEST_F(AllFilesRunTest, NoFileStaysDoneWhenItsNewResultCannotBeWritten) {
    engine.SetParams(AviSettings());
    const int first = AddClip("a.mp4");
    const int second = AddClip("b.mp4");
    engine.FJobParams = engine.FParams;
    for (const int index : {first, second}) {
        TFileItem& item = engine.FFiles[index];
        item.State = TComprState::Done;
        item.Snapshot = engine.FParams;
        item.OutputPath = engine.ResultFileName(index);
        item.ResultSize = 100;
    }
    TComprParams other = AviSettings();
    other.VideoBitrate = 300;
    engine.SetParams(other);
    fs::create_directory(dir + "/other");
    engine.FNaming.BatchDestFolder = dir + "/other";
    {
        const test::TUnwritableFolder unwritable(dir + "/other");
        ASSERT_TRUE(unwritable.Refuses());
        RequestAllFiles(engine);
        engine.StartCompression();
    }
    EXPECT_FALSE(engine.FRunning);
    EXPECT_EQ(engine.FStatus, TComprState::Error);
    EXPECT_EQ(engine.FFailedCount, 2);
    for (const int index : {first, second}) {
        const TFileItem& item = engine.FFiles[index];
        EXPECT_EQ(item.State, TComprState::Error) << index;
        EXPECT_TRUE(item.StatusText.starts_with("Cannot save the resulting file " + dir + "/other/"))
            << item.StatusText;
        EXPECT_EQ(item.OutputPath, "") << index;
        EXPECT_EQ(item.ResultSize, 0) << index;
    }
}

// With one file queued, the run is that of one file: its outcome is the
// run's status.
TEST_F(AllFilesRunTest, OneFileQueuedRunsAsThatFileAlone) {
    engine.SetParams(AviSettings());
    engine.AddFile(CopyAs(test::StandardClip("audio-only.mp4"), "sound.mp4"));
    const int index = AddClip("a.mp4");
    RequestAllFiles(engine);
    engine.StartCompression();
    {
        TReadLock read(lock);
        EXPECT_EQ(engine.FStatus, TComprState::Converting);
        EXPECT_EQ(engine.FTaskMap, std::vector<int>{index});
    }
    ASSERT_TRUE(WaitForRunEnd());
    EXPECT_EQ(engine.FStatus, TComprState::Done);
    EXPECT_EQ(engine.FFiles[index].State, TComprState::Done);
}

// Nothing to queue: the run ends at once, and nothing is opened.
TEST_F(AllFilesRunTest, NothingToConvertEndsTheRunAtOnce) {
    engine.AddFile(CopyAs(test::StandardClip("audio-only.mp4"), "sound.mp4"));
    EXPECT_FALSE(engine.AnyNeedsConversion());
    RequestAllFiles(engine);
    engine.StartCompression();
    EXPECT_FALSE(engine.FRunning);
    EXPECT_EQ(engine.FStatus, TComprState::Error);
    EXPECT_EQ(engine.FEncoder.TaskCount(), 0);
    EXPECT_EQ(engine.FLog, "");
}

// The events of a run of every file find their files through the task map
// (task 0 converts the third file, task 1 the first, task 2 the second), the
// whole run's percentage weighs each file by its length, and the final event
// ends the run as all done, or as stopped after a stop: a file still queued
// is ready again.
TEST_F(AllFilesRunTest, EventsFindTheirFilesThroughTheTaskMap) {
    for (const bool stopped : {false, true}) {
        engine.ClearFiles();
        const std::string prefix = stopped ? "stopped-" : "done-";
        const int first = AddClip(prefix + "a.mp4");
        const int neverStarted = AddClip(prefix + "b.mp4");
        const int third = AddClip(prefix + "c.mp4");
        engine.FFiles[third].DurationSec = 30;
        engine.FFiles[first].DurationSec = 10;
        engine.FFiles[neverStarted].DurationSec = 0;
        AsBatch({third, first, neverStarted});
        engine.FDoneDurSec = engine.FSuccessCount = engine.FFailedCount = 0;
        engine.FJobIndex = neverStarted;                             // not what the events go by
        engine.FFiles[neverStarted].OutputPath = dir + "/rvn_b.avi"; // planned, never written
        const std::string result = dir + "/rvn_c.avi";
        engine.FFiles[third].OutputPath = result;
        WritingTask(0, result);

        TaskProgress(0, 500000, 1000000);
        EXPECT_EQ(engine.FCurIndex, third);
        EXPECT_EQ(engine.FFiles[third].State, TComprState::Converting);
        EXPECT_EQ(engine.FFiles[first].State, TComprState::Queued);
        EXPECT_EQ(engine.FFilePercent, 50);
        EXPECT_EQ(engine.FTotalPercent, 38) << "15 of 40 s";
        Terminate(0, true);
        EXPECT_EQ(engine.FFiles[third].State, TComprState::Done);
        EXPECT_EQ(ReadFile(result), "written");
        EXPECT_EQ(engine.FStatus, TComprState::Queued) << "the run goes on";
        EXPECT_EQ(engine.FDoneDurSec, 30);
        EXPECT_EQ(engine.FFileNumber, 2);

        TaskProgress(1, 200000, 1000000);
        EXPECT_EQ(engine.FCurIndex, first);
        EXPECT_EQ(engine.FFiles[first].State, TComprState::Converting);
        EXPECT_EQ(engine.FTotalPercent, 80) << "32 of 40 s";
        engine.FRunStopped = stopped;
        Terminate(1, false, stopped ? "" : "Invalid argument");
        EXPECT_EQ(engine.FFiles[first].State, stopped ? TComprState::Ready : TComprState::Error);
        EXPECT_EQ(engine.FStatus, TComprState::Queued);
        EXPECT_EQ(engine.FFiles[neverStarted].State, TComprState::Queued);
        Terminate(-1, true);
        EXPECT_FALSE(engine.FRunning);
        EXPECT_EQ(engine.FStatus, stopped ? TComprState::BatchStopped : TComprState::AllDone);
        EXPECT_EQ(engine.FFiles[third].State, TComprState::Done);
        EXPECT_EQ(engine.FFiles[neverStarted].State, TComprState::Ready);
        EXPECT_EQ(engine.FFiles[neverStarted].OutputPath, "") << "no result of its own";
        EXPECT_EQ(engine.FSuccessCount, 1);
        EXPECT_EQ(engine.FFailedCount, stopped ? 0 : 1);
        fs::remove(result);
    }
}

// The descriptors the process holds open.
int OpenDescriptors() {
    const auto entries = fs::directory_iterator("/proc/self/fd");
    return static_cast<int>(std::distance(fs::begin(entries), fs::end(entries)));
}

// However many files a run has, it holds the files of the one converting
// (its input, its output and its hidden file): each of the others is opened
// only when its turn comes, and closed at its end.
TEST_F(AllFilesRunTest, ARunHoldsTheFilesOfOneFileAtATime) {
    engine.SetParams(AviSettings());
    constexpr int Files = 8;
    for (int i = 0; i < Files; ++i)
        AddClip("clip" + std::to_string(i) + ".mp4");
    size_t mostHidden = 0;
    int mostTasks = 0, mostDescriptors = 0;
    const TEncProgressEvent record = engine.FEncoder.OnProgress;
    engine.FEncoder.OnProgress = [&](TCustomEncoder& sender, TProgressInfo* info) {
        record(sender, info);
        mostHidden = std::max(mostHidden, test::HiddenFilesIn(dir).size());
        mostTasks = std::max(mostTasks, engine.FEncoder.TaskCount());
        mostDescriptors = std::max(mostDescriptors, OpenDescriptors());
    };
    const int before = OpenDescriptors();
    RequestAllFiles(engine);
    engine.StartCompression();
    ASSERT_TRUE(WaitForRunEnd(120s));
    EXPECT_EQ(engine.FStatus, TComprState::AllDone);
    EXPECT_EQ(engine.FSuccessCount, Files);
    EXPECT_EQ(mostHidden, 1u);
    EXPECT_EQ(mostTasks, 1);
    EXPECT_LE(mostDescriptors - before, 5) << "the files of one conversion";
    EXPECT_EQ(OpenDescriptors(), before) << "none left open";
}

// A file that leaves the list before its turn never opens, and the files
// after it keep their turns; a list emptied in the middle of the run ends it.
TEST_F(AllFilesRunTest, FileRemovedBeforeItsTurnNeverOpens) {
    struct Case {
        const char* name;
        void (*remove)(TComprEngine&);
        size_t filesLeft;
    };
    const Case cases[] = {
        {"the second file removed", [](TComprEngine& e) { e.RemoveFile(1); }, 2},
        {"every file removed", [](TComprEngine& e) { e.ClearFiles(); }, 0},
    };
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        engine.ClearFiles();
        engine.SetParams(AviSettings());
        for (const char* name : {"a.mp4", "b.mp4", "c.mp4"})
            AddClip(name);
        bool removed = false;
        const TEncProgressEvent record = engine.FEncoder.OnProgress;
        engine.FEncoder.OnProgress = [&](TCustomEncoder& sender, TProgressInfo* info) {
            record(sender, info);
            if (!std::exchange(removed, true)) c.remove(engine);
        };
        RequestAllFiles(engine);
        engine.StartCompression();
        ASSERT_TRUE(WaitForRunEnd(120s)) << c.name;
        engine.FEncoder.OnProgress = record;
        EXPECT_TRUE(removed) << c.name;
        EXPECT_EQ(engine.FStatus, TComprState::AllDone) << c.name;
        ASSERT_EQ(engine.FFiles.size(), c.filesLeft) << c.name;
        for (const TFileItem& item : engine.FFiles)
            EXPECT_EQ(item.State, TComprState::Done) << c.name << ": " << item.SourceFile;
        EXPECT_FALSE(fs::exists(dir + "/rvn_b.avi")) << c.name;
        EXPECT_EQ(fs::exists(dir + "/rvn_c.avi"), c.filesLeft > 0) << c.name;
        EXPECT_TRUE(test::HiddenFilesIn(dir).empty()) << c.name;
        EXPECT_EQ(engine.FEncoder.TaskCount(), 0) << c.name;
    }
}

// A pause that comes as a file ends (the encoder's own pause no longer
// holds it) holds the next file: nothing of it is opened until the resume,
// and a stop meanwhile ends the run as stopped.
TEST_F(AllFilesRunTest, PauseAsAFileEndsHoldsTheNextFile) {
    for (const bool resumed : {true, false}) {
        TearDown();
        SetUp();
        engine.ClearFiles();
        engine.SetParams(AviSettings());
        const int first = AddClip("a.mp4");
        const int next = AddClip("b.mp4");
        RequestAllFiles(engine);
        engine.StartCompression();
        {
            TWriteLock write(lock);
            engine.FPaused = true;
            engine.FPauseTick = TComprEngine::TClock::now();
        }
        ASSERT_TRUE(test::WaitUntil(
            [&] {
                TReadLock read(lock);
                return engine.FFiles[first].State == TComprState::Done && engine.FEncoder.TaskCount() == 0;
            },
            120s));
        EXPECT_TRUE(engine.FRunning);
        EXPECT_EQ(engine.FFiles[next].State, TComprState::Queued);
        EXPECT_EQ(FileNames(dir), (std::set<std::string>{"a.mp4", "b.mp4", "rvn_a.avi"})) << "nothing opened";
        if (resumed) {
            engine.SetPaused(false);
            ASSERT_TRUE(WaitForRunEnd(120s));
            EXPECT_EQ(engine.FStatus, TComprState::AllDone);
            EXPECT_EQ(engine.FFiles[next].State, TComprState::Done) << engine.FFiles[next].StatusText;
            EXPECT_TRUE(fs::exists(dir + "/rvn_b.avi"));
        } else {
            engine.StopCompression();
            EXPECT_FALSE(engine.FRunning) << "no task to wait for";
            EXPECT_FALSE(engine.FPaused);
            EXPECT_EQ(engine.FStatus, TComprState::BatchStopped);
            EXPECT_EQ(engine.FFiles[next].State, TComprState::Ready);
            EXPECT_EQ(engine.FFiles[next].OutputPath, "");
            EXPECT_EQ(FileNames(dir), (std::set<std::string>{"a.mp4", "b.mp4", "rvn_a.avi"}));
        }
    }
}

// ---- The engine thread

class EngineThreadTest : public EngineRunTest {
  protected:
    bool WaitForState(int index, TComprState state) {
        return test::WaitUntil([&] {
            TReadLock read(lock);
            return !running->FRunning && !running->FStartRequest && running->FFiles[index].State == state;
        });
    }
    std::unique_ptr<TComprEngine> running = std::make_unique<TComprEngine>(lock, ExecutableDir());
};

TEST_F(EngineThreadTest, StartRequestIsTakenByTheEngineThread) {
    running->AddFile(CopyAs(test::StandardClip("h264-aac.mp4"), "clip.mp4"));
    running->SetParams(AviSettings());
    RequestStart(*running, 0);
    ASSERT_TRUE(WaitForState(0, TComprState::Done));
    TReadLock read(lock);
    EXPECT_EQ(running->FStatus, TComprState::Done);
    EXPECT_TRUE(fs::exists(running->FFiles[0].OutputPath));
}

// The stop is requested inside the first progress event, and the conversion
// goes on only once the stop has reached its task: no later step may finish it.
TEST_F(EngineThreadTest, StopAfterTheFirstProgressLeavesNoPartialFile) {
    running->AddFile(CopyAs(LongClip(), "long.mp4"));
    running->SetParams(AviSettings());
    std::atomic<int> events{0};
    const TEncProgressEvent record = running->FEncoder.OnProgress;
    running->FEncoder.OnProgress = [&](TCustomEncoder& sender, TProgressInfo* info) {
        record(sender, info);
        if (events++ > 0) return;
        {
            TWriteLock write(lock);
            running->FStopRequest = true;
        }
        const TFFmpeg* task = running->FEncoder.Task(info->TaskIndex);
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (!task->IOBroken && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(1ms);
    };
    RequestStart(*running, 0);
    ASSERT_TRUE(WaitForState(0, TComprState::Ready));
    TReadLock read(lock);
    EXPECT_GE(events, 1);
    EXPECT_EQ(running->FStatus, TComprState::Ready) << "stopped";
    EXPECT_EQ(running->FFiles[0].OutputPath, "");
    EXPECT_EQ(running->FFiles[0].ResultSize, 0);
    EXPECT_LT(running->FFilePercent, 100);
    EXPECT_EQ(FileNames(dir), std::set<std::string>{"long.mp4"});
    EXPECT_EQ(running->FLog,
              "***File has been added to convert list.\r\n***Resulting file: " + dir + "/rvn_long.avi\r\n");
}

// A stop while the second of three files converts ends the run as stopped:
// the first file's result stays, and nothing of the second or the third does.
// The stop comes in the second file's first progress event, and that
// conversion goes on only once the stop has reached its task.
TEST_F(EngineThreadTest, StopDuringTheSecondFileEndsTheRunAsStopped) {
    running->AddFile(CopyAs(test::StandardClip("h264-aac.mp4"), "a.mp4"));
    running->AddFile(CopyAs(LongClip(), "b.mp4"));
    running->AddFile(CopyAs(test::StandardClip("h264-aac.mp4"), "c.mp4"));
    running->SetParams(AviSettings());
    std::atomic<bool> stopAsked{false};
    const TEncProgressEvent record = running->FEncoder.OnProgress;
    running->FEncoder.OnProgress = [&](TCustomEncoder& sender, TProgressInfo* info) {
        record(sender, info);
        {
            TReadLock read(lock);
            // The progress selects the file converting.
            if (running->FCurIndex != 1 || stopAsked.exchange(true)) return;
        }
        {
            TWriteLock write(lock);
            running->FStopRequest = true;
        }
        const TFFmpeg* task = running->FEncoder.Task(info->TaskIndex);
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (!task->IOBroken && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(1ms);
    };
    {
        TWriteLock write(lock);
        running->SelectFile(0);
        running->FJobIndex = TComprEngine::AllFiles;
        running->FStartRequest = true;
    }
    ASSERT_TRUE(test::WaitUntil([&] {
        TReadLock read(lock);
        return !running->FRunning && !running->FStartRequest && running->FStatus != TComprState::None &&
               running->FStatus != TComprState::Ready;
    }));
    TReadLock read(lock);
    EXPECT_TRUE(stopAsked);
    EXPECT_EQ(running->FStatus, TComprState::BatchStopped);
    EXPECT_EQ(running->FFiles[0].State, TComprState::Done);
    EXPECT_EQ(running->FFiles[1].State, TComprState::Ready);
    EXPECT_EQ(running->FFiles[2].State, TComprState::Ready);
    EXPECT_EQ(running->FFiles[1].OutputPath, "");
    EXPECT_EQ(running->FFiles[2].OutputPath, "");
    EXPECT_EQ(running->FSuccessCount, 1);
    EXPECT_EQ(running->FQueuedCount, 3);
    EXPECT_EQ(FileNames(dir), (std::set<std::string>{"a.mp4", "b.mp4", "c.mp4", "rvn_a.avi"}))
        << "no partial file left";
}

// The window's commands (write, nested write, read inside write, pause and
// resume), its display (read), file intake, and the engine thread taking real
// start and stop requests, all at once on one lock; the main thread delivers
// the encoder's events meanwhile.
TEST_F(EngineThreadTest, LockHoldsWithTheEngineThreadStartingAndStopping) {
    const std::string clip = test::StandardClip("h264-aac.mp4");
    running->AddFile(CopyAs(clip, "kept.mp4"));
    const std::string coming = CopyAs(clip, "coming.mp4");
    constexpr int Rounds = 40, StopEvery = 8;
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0}, startsTaken{0}, writersLeft{3};

    // Waits, without the lock, until the engine thread has taken the start request.
    auto startTaken = [&] {
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < end) {
            {
                TReadLock read(lock);
                if (!running->FStartRequest) return true;
            }
            std::this_thread::sleep_for(1ms);
        }
        return false;
    };
    auto window = [&](int seed) {
        for (int i = 0; i < Rounds; ++i) {
            {
                TWriteLock write(lock);
                TComprParams p = AviSettings();
                // Always equal and never an option: a reader that sees them differ saw half a write.
                p.Contrast = p.WatermarkX = seed * Rounds + i;
                running->SetParams(p);
                {
                    TWriteLock nested(lock);
                    running->SetPaused(true);
                    TReadLock read(lock);
                    if (running->FParams.Contrast != running->FParams.WatermarkX) ++torn;
                    running->SetPaused(false);
                }
                running->SelectFile(i % static_cast<int>(running->FFiles.size()));
                running->FJobIndex = 0; // the kept file
                running->FStartRequest = true;
            }
            if (i % StopEvery == seed) {
                if (startTaken()) ++startsTaken;
                TWriteLock write(lock);
                running->FStopRequest = true;
            }
        }
        --writersLeft;
    };
    auto display = [&] {
        while (!stop) {
            TReadLock read(lock);
            const int count = static_cast<int>(running->FFiles.size());
            if (running->FParams.Contrast != running->FParams.WatermarkX) ++torn;
            if (running->FCurIndex >= count || running->FJobIndex >= count) ++torn;
        }
    };
    auto files = [&] {
        for (int i = 0; i < 5; ++i) {
            running->AddFile(coming);
            TWriteLock write(lock);
            if (running->FFiles.size() == 2) running->RemoveFile(1);
        }
        --writersLeft;
    };

    std::thread readers[] = {std::thread(display), std::thread(display)};
    std::thread writers[] = {std::thread(window, 0), std::thread(window, 1), std::thread(files)};
    const bool ended = test::WaitUntil([&] { return writersLeft == 0; }, 300s);
    for (std::thread& t : writers)
        t.join();
    ASSERT_TRUE(ended);
    {
        TWriteLock write(lock);
        TComprParams p = AviSettings();
        p.Contrast = p.WatermarkX = -1;
        running->SetParams(p);
        running->FStopRequest = false;
        running->SelectFile(0);
        running->FJobIndex = 0;
        running->FStartRequest = true;
    }
    const bool converted = WaitForState(0, TComprState::Done);
    stop = true;
    for (std::thread& t : readers)
        t.join();
    ASSERT_TRUE(converted);

    EXPECT_EQ(torn, 0);
    EXPECT_EQ(startsTaken, 2 * Rounds / StopEvery);
    TReadLock read(lock);
    ASSERT_EQ(running->FFiles.size(), 1u);
    const TFileItem& item = running->FFiles[0];
    EXPECT_EQ(item.ResultSize, static_cast<int64_t>(fs::file_size(item.OutputPath)));
    EXPECT_EQ(running->FEncoder.TaskCount(), 0);
    EXPECT_EQ(FileNames(dir), (std::set<std::string>{"kept.mp4", "coming.mp4", "rvn_kept.avi"}))
        << "no partial file left";
    size_t queued = 0;
    for (size_t at = running->FLog.find("***File has been added"); at != std::string::npos;
         at = running->FLog.find("***File has been added", at + 1))
        ++queued;
    EXPECT_GE(queued, 2u) << running->FLog;
}

// The file whose conversion runs leaves the list inside the first progress
// event, while the conversion waits for the main thread: its task is stopped
// at once, nobody waits for anybody, and what it wrote goes, as after a stop.
TEST_F(EngineThreadTest, RemovingTheConvertingFileStopsItAndLeavesNoPartialFile) {
    struct Case {
        const char* name;
        std::function<void(TMultiReadExclusiveWriteSynchronizer&, TComprEngine&)> remove;
    };
    const Case cases[] = {
        {"RemoveFile", [](auto&, TComprEngine& e) { e.RemoveFile(0); }},
        {"ClearFiles", [](auto&, TComprEngine& e) { e.ClearFiles(); }},
        {"RemoveFile from another thread holding the lock",
         [](TMultiReadExclusiveWriteSynchronizer& lock, TComprEngine& e) {
             std::thread([&] {
                 TWriteLock write(lock);
                 e.RemoveFile(0);
             }).join();
         }},
    };
    for (const Case& c : cases) {
        running = std::make_unique<TComprEngine>(lock, ExecutableDir());
        running->AddFile(CopyAs(LongClip(), "long.mp4"));
        running->SetParams(AviSettings());
        std::atomic<int> events{0};
        std::atomic<bool> stopReached{false};
        const TEncProgressEvent record = running->FEncoder.OnProgress;
        running->FEncoder.OnProgress = [&](TCustomEncoder& sender, TProgressInfo* info) {
            record(sender, info);
            if (events++ > 0) return;
            const TFFmpeg* task = running->FEncoder.Task(info->TaskIndex);
            c.remove(lock, *running);
            stopReached = task->IOBroken.load();
        };
        RequestStart(*running, 0);
        ASSERT_TRUE(test::WaitUntil([&] {
            TReadLock read(lock);
            return events > 0 && !running->FRunning && !running->FStartRequest;
        })) << c.name;
        {
            TReadLock read(lock);
            EXPECT_TRUE(stopReached) << c.name;
            EXPECT_TRUE(running->FFiles.empty()) << c.name;
            EXPECT_EQ(running->FStatus, TComprState::Ready) << c.name << ": ended as stopped";
            EXPECT_EQ(running->FEncoder.TaskCount(), 0) << c.name;
            EXPECT_EQ(running->FLog, "***File has been added to convert list.\r\n***Resulting file: " + dir +
                                         "/rvn_long.avi\r\n")
                << c.name;
        }
        running.reset();
        EXPECT_EQ(FileNames(dir), std::set<std::string>{"long.mp4"}) << c.name << ": no partial file left";
        fs::remove(dir + "/long.mp4");
    }
}

// The engine thread is ended before its encoder goes, also in the middle of
// a run, nothing waits for ever, and the conversion's partial file goes. The
// first progress event pauses the run, so that it is surely unfinished.
TEST_F(EngineThreadTest, DestroyedInTheMiddleOfARunLeavesNoPartialFile) {
    running->AddFile(CopyAs(LongClip(), "long.mp4"));
    running->SetParams(AviSettings());
    std::atomic<bool> paused{false};
    const TEncProgressEvent record = running->FEncoder.OnProgress;
    running->FEncoder.OnProgress = [&](TCustomEncoder& sender, TProgressInfo* info) {
        record(sender, info);
        if (!paused.exchange(true)) running->SetPaused(true);
    };
    RequestStart(*running, 0);
    ASSERT_TRUE(test::WaitUntil([&] { return paused.load(); }));
    EXPECT_EQ(FileNames(dir).size(), 2u) << "the conversion is writing";
    EXPECT_FALSE(fs::exists(dir + "/rvn_long.avi")) << "under a temporary name";
    running.reset();
    EXPECT_EQ(FileNames(dir), std::set<std::string>{"long.mp4"});
}

} // namespace
} // namespace rvn
