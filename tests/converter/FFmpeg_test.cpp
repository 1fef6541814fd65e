// The life of a conversion task: start in its own thread or the caller's,
// pause, resume, break and stop, and exactly one terminate report.

#include "converter/FFmpeg.h"

#include <sys/resource.h>
#include <unistd.h>

#include <barrier>
#include <ostream>
#include <stdexcept>

#include "converter/TaskTestSupport.h"
#include "media/AVCodecStubs.h"
#include "media/AVUtilStubs.h"
#include "support/LogCapture.h"
#include "support/MediaLibraries.h"

namespace rvn::test {
namespace {

using namespace std::chrono_literals;

// Google Test takes ownership of the environment, so nothing here deletes it. The call sits in a
// namespace-scope initialiser because an environment has to be registered before the tests are
// run.
const auto* const Libraries = ::testing::AddGlobalTestEnvironment(new MediaLibraries(EncoderLibraries));

// Google Test builds a fresh fixture per test, so both records start new. A task is a local of the
// test body and goes before the fixture does, so its destructor can still report into them.
class TaskTest : public ::testing::Test {
  protected:
    // The tests that queue calls with RunInMainThread need the thread of the test body to count as
    // the main one.
    void SetUp() override { SetMainThread(); }

    // A task with one lavfi input and an output, its reports recorded.
    std::unique_ptr<TCustomFFmpeg> MakeTask(const char* source = kEndlessSource) {
        auto task = std::make_unique<TCustomFFmpeg>();
        AddLavfiInput(*task, source);
        AddNullOutput(*task);
        // Attached before the task is handed out, so a report made during Start is recorded too.
        reports.Attach(*task);
        return task;
    }

    TTerminateRecord reports;
    TStepCounter steps;
};

TEST_F(TaskTest, ANewTaskIsNeitherWorkingNorTerminated) {
    auto task = MakeTask();
    EXPECT_FALSE(task->Working());
    EXPECT_FALSE(task->Terminated());
    // RunState is -1 before a start, 0 while running and 1 while paused. A task stopped without
    // having been started keeps -1.
    EXPECT_EQ(task->RunState(), -1);
}

// Which end of the task is missing, and the message expected both in the report and in the log.
struct TStartProblem {
    bool withInput;
    bool withOutput;
    const char* message;
};
// Google Test finds PrintTo by argument-dependent lookup and uses it to describe the parameter;
// without it a failure would show raw bytes.
void PrintTo(const TStartProblem& p, std::ostream* os) {
    *os << (p.withInput ? "with" : "without") << " input, " << (p.withOutput ? "with" : "without")
        << " output";
}

// WithParamInterface adds GetParam to an existing fixture. TestWithParam would bring in a second
// ::testing::Test base.
class StartProblemTest : public TaskTest, public ::testing::WithParamInterface<TStartProblem> {};

TEST_P(StartProblemTest, EndsTheTaskAtOnceWithOneReport) {
    const TStartProblem& problem = GetParam();
    LogCapture log;
    TCustomFFmpeg task;
    if (problem.withInput) AddLavfiInput(task, kEndlessSource);
    if (problem.withOutput) AddPlaceholderOutput(task);
    reports.Attach(task);

    // A background start is asked for, yet the report is expected on the calling thread. That is
    // why the count can be read on the next line without waiting.
    task.Start(true);
    EXPECT_EQ(reports.Count(), 1);
    EXPECT_EQ(reports.Thread(), std::this_thread::get_id()) << "reported from the caller of Start";
    EXPECT_FALSE(reports.Finished());
    EXPECT_TRUE(reports.Exception());
    EXPECT_EQ(reports.Message(), problem.message);
    EXPECT_TRUE(log.Has(TLogLevel::llQuiet, problem.message));
    EXPECT_TRUE(task.Terminated());
    EXPECT_FALSE(task.Working());
    EXPECT_TRUE(task.input_files.empty()) << "cleaned up";

    // Both calls must leave the ended task alone: neither may add a second report.
    task.Start(true);
    task.Stop(true);
    EXPECT_EQ(reports.Count(), 1) << "a terminated task never starts again";
}

// The last case fixes which message wins: with both ends missing, the output is the one complained
// about.
INSTANTIATE_TEST_SUITE_P(
    Checks, StartProblemTest,
    ::testing::Values(TStartProblem{true, false, "At least one output file must be specified"},
                      TStartProblem{false, true, "At least one input file must be specified"},
                      TStartProblem{false, false, "At least one output file must be specified"}));

// The parameter is passed to Start: true for a thread of the task's own, false for the caller's
// thread.
class FinishingTest : public TaskTest, public ::testing::WithParamInterface<bool> {};

TEST_P(FinishingTest, AConversionThatRunsToItsEndReportsFinished) {
    const bool background = GetParam();
    auto task = MakeTask(kShortSource);
    task->Start(background);
    // A background start returns before the conversion ends, so the report has to be awaited. The
    // assertion stops the test here because the lines below read that report.
    ASSERT_TRUE(WaitUntil([&] { return reports.Count() == 1; }));
    EXPECT_TRUE(reports.Finished());
    EXPECT_FALSE(reports.Exception()) << reports.Message();
    EXPECT_EQ(reports.Thread(), task->ThreadID());
    // In the foreground the two ids are equal and in the background they differ, so the comparison
    // must give the opposite of the parameter.
    EXPECT_EQ(task->ThreadID() == std::this_thread::get_id(), !background);
    // The report comes from the conversion thread while that thread is still running. Stop(true)
    // waits for its end, so the state can then be read without a race.
    task->Stop(true);
    EXPECT_TRUE(task->Terminated());
    EXPECT_FALSE(task->Working());
    EXPECT_EQ(reports.Count(), 1);
}

INSTANTIATE_TEST_SUITE_P(BackgroundOrNot, FinishingTest, ::testing::Bool());

TEST_F(TaskTest, AForegroundStartReturnsAfterTheReport) {
    auto task = MakeTask(kShortSource);
    task->Start(false);
    // No waiting here: the report must already be there when a foreground Start returns.
    EXPECT_EQ(reports.Count(), 1);
    EXPECT_EQ(task->ThreadID(), std::this_thread::get_id());
}

TEST_F(TaskTest, ABackgroundStartReturnsAtOnceAndRunsInItsOwnThread) {
    auto task = MakeTask();
    task->Start(true);
    EXPECT_TRUE(task->Working());
    EXPECT_EQ(task->RunState(), 0);
    EXPECT_NE(task->ThreadID(), std::this_thread::get_id());
    EXPECT_NE(task->ThreadID(), std::thread::id());
    // The count cannot be overtaken by a conversion that happens to finish quickly, because the
    // source does not end by itself.
    EXPECT_EQ(reports.Count(), 0) << "an endless input runs until stopped";

    task->Stop(true);
    EXPECT_EQ(reports.Count(), 1);
    EXPECT_EQ(reports.Thread(), task->ThreadID());
    // A stopped conversion is neither finished nor failed, so both flags must be false; a start
    // problem differs by setting the exception flag.
    EXPECT_FALSE(reports.Finished()) << "broken";
    EXPECT_FALSE(reports.Exception());
    EXPECT_TRUE(task->Terminated());
    EXPECT_FALSE(task->Working());
}

TEST_F(TaskTest, PauseHoldsTheLoopAndResumeLetsItGo) {
    auto task = MakeTask();
    steps.Attach(*task);
    task->Start(true);
    // The loop must be seen moving first. Otherwise a loop that had not begun yet would pass for a
    // paused one.
    ASSERT_TRUE(steps.Moves());

    task->Pause();
    EXPECT_EQ(task->RunState(), 1);
    EXPECT_TRUE(task->Working());
    // A step already under way when Pause is called may still be counted, so the count is taken
    // only once the loop is seen to be held.
    ASSERT_TRUE(steps.Held());
    const int64_t held = steps.Count();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(steps.Count(), held) << "no step while paused";

    task->Resume();
    EXPECT_EQ(task->RunState(), 0);
    EXPECT_TRUE(steps.Moves());
    task->Stop(true);
    EXPECT_EQ(reports.Count(), 1);
}

TEST_F(TaskTest, PauseAndResumeActOnlyInTheirStatesAndCountPausedTimeOnce) {
    auto task = MakeTask();
    std::atomic<int64_t> now{1000000};
    // The test sets the time by hand, so paused time comes out exact. The value is atomic because
    // the conversion runs in another thread meanwhile.
    task->Clock = [&now] { return now.load(); };

    task->Pause();
    EXPECT_EQ(task->RunState(), -1) << "never started";
    task->Start(true);
    task->Resume();
    EXPECT_EQ(task->RunState(), 0) << "not paused";

    task->Pause();
    now = 1004000;
    // Paused at 1000000 and resumed at 1010000 gives 10000. Had this second Pause restarted the
    // count at 1004000, the result would be 6000.
    task->Pause();
    EXPECT_EQ(task->RunState(), 1);
    now = 1010000;
    task->Resume();
    EXPECT_EQ(task->PausedTime(), 10000) << "the second Pause changes nothing";
    // A second Resume must not add the same pause again.
    task->Resume();
    EXPECT_EQ(task->PausedTime(), 10000);
    task->Stop(true);
}

TEST_F(TaskTest, StopWhilePausedEndsTheConversionUnfinished) {
    auto task = MakeTask();
    task->Start(true);
    task->Pause();
    // The paused loop has to notice the stop by itself, since no Resume follows; otherwise this
    // wait would not end.
    task->Stop(true);
    EXPECT_EQ(reports.Count(), 1);
    EXPECT_FALSE(reports.Finished());
    EXPECT_TRUE(task->Terminated());
}

TEST_F(TaskTest, PauseAfterStopIsIgnoredAndTheEndIsNotHeldUp) {
    auto task = MakeTask();
    task->Start(true);
    // This only asks for the stop, which leaves a moment in which Pause can arrive before the
    // conversion has ended.
    task->Stop(false);
    task->Pause();
    EXPECT_NE(task->RunState(), 1);
    const auto start = std::chrono::steady_clock::now();
    task->Stop(true);
    // A Pause that took hold after the stop would show up here as a long wait.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_EQ(reports.Count(), 1);
}

TEST_F(TaskTest, BreakRightAfterStartWaitsForTheWholeConversion) {
    // Whether Break arrives before the new thread has got going depends on timing, so the test is
    // repeated. A new task is needed per round, as a terminated one does not start again.
    for (int round = 0; round < 20; ++round) {
        TTerminateRecord record;
        auto task = MakeTask();
        record.Attach(*task);
        task->Start(true);
        task->Break(true);
        ASSERT_EQ(record.Count(), 1) << "round " << round;
        EXPECT_FALSE(task->Working());
        EXPECT_TRUE(task->Terminated());
    }
}

TEST_F(TaskTest, DestroyingATaskRightAfterStartWaitsForIt) {
    for (int round = 0; round < 20; ++round) {
        // The record and the counter live outside the inner block, so they can be read after the
        // task is destroyed.
        TTerminateRecord record;
        int destroyed = 0;
        {
            auto task = MakeTask();
            record.Attach(*task);
            task->OnDestroy = [&](TCustomFFmpeg&) { ++destroyed; };
            task->Start(true);
        }
        ASSERT_EQ(record.Count(), 1) << "round " << round;
        // The endless source cannot have run out, so the destructor must have broken the
        // conversion off.
        EXPECT_FALSE(record.Finished());
        EXPECT_EQ(destroyed, 1);
    }
}

TEST_F(TaskTest, StopOfATaskNeverStartedReportsOnceFromAThreadOfItsOwn) {
    auto task = MakeTask();
    task->Stop(true);
    EXPECT_EQ(reports.Count(), 1);
    // There is no conversion thread to report from, and the caller's thread is not used in its
    // place.
    EXPECT_NE(reports.Thread(), std::this_thread::get_id());
    EXPECT_FALSE(reports.Finished());
    EXPECT_FALSE(reports.Exception());
    EXPECT_TRUE(task->Terminated());
    EXPECT_FALSE(task->Working());
    EXPECT_EQ(task->RunState(), -1);

    task->Stop(true);
    // The stop used up the task: this start must run nothing and report nothing.
    task->Start(true);
    task->Stop(true);
    EXPECT_EQ(reports.Count(), 1);
    EXPECT_FALSE(task->Working());
}

TEST_F(TaskTest, StopWithoutWaitOfATaskNeverStartedStillReportsOnce) {
    {
        auto task = MakeTask();
        // Neither call waits, so the report may still be outstanding at the closing brace. The
        // count is therefore read after the destructor has run.
        task->Stop(false);
        task->Stop(false);
    }
    EXPECT_EQ(reports.Count(), 1) << "the task waits for its report when destroyed";
}

TEST_F(TaskTest, StopRacingStartGivesExactlyOneReport) {
    for (int round = 0; round < 30; ++round) {
        TTerminateRecord record;
        {
            auto task = MakeTask();
            record.Attach(*task);
            // The barrier lets both threads go at the same moment, so over the rounds either call
            // may come first. If Stop wins, it meets a task not yet started; if Start wins, it
            // breaks a running conversion. Both ways must end in one report.
            std::barrier sync(2);
            std::thread starter([&] {
                sync.arrive_and_wait();
                task->Start(true);
            });
            std::thread stopper([&] {
                sync.arrive_and_wait();
                task->Stop(false);
            });
            starter.join();
            stopper.join();
            // The stopper did not wait, so this call waits for whichever ending the race produced.
            task->Stop(true);
            EXPECT_TRUE(task->Terminated());
        }
        ASSERT_EQ(record.Count(), 1) << "round " << round;
    }
}

TEST_F(TaskTest, BreakOrStopWithWaitOnTheConversionThreadDoesNotWaitForItself) {
    for (const bool background : {true, false}) {
        auto task = MakeTask(kShortSource);
        std::atomic<bool> returned{false};
        // The callback runs on the conversion thread, where waiting for that thread to end would
        // be a deadlock. The flag is set only if both calls come back.
        task->OnTerminate = [&](TCustomFFmpeg& sender) {
            sender.Break(true);
            sender.Stop(true);
            returned = true;
        };
        task->Start(background);
        ASSERT_TRUE(WaitUntil([&] { return returned.load(); })) << "background " << background;
    }
}

TEST_F(TaskTest, AWaitOnTheMainThreadRunsTheCallsQueuedForIt) {
    for (const bool started : {true, false}) {
        auto task = MakeTask();
        std::atomic<bool> ranOnMain{false};
        // The callback runs on another thread while the main thread sits in Stop(true). The flag
        // can be set by the time Stop returns only if that wait runs the queued calls.
        task->OnTerminate = [&](TCustomFFmpeg&) { RunInMainThread([&] { ranOnMain = IsMainThread(); }); };
        if (started) task->Start(true);
        task->Stop(true);
        EXPECT_TRUE(ranOnMain) << "started " << started;
        EXPECT_TRUE(task->Terminated());
    }
}

TEST_F(TaskTest, DestroyingATaskWhoseReportWaitsForTheMainThreadDoesNotHang) {
    std::atomic<bool> ranOnMain{false};
    {
        auto task = MakeTask();
        // The same queued call as in the test above, but here the wait is the one in the
        // destructor.
        task->OnTerminate = [&](TCustomFFmpeg&) { RunInMainThread([&] { ranOnMain = IsMainThread(); }); };
        task->Start(true);
    }
    EXPECT_TRUE(ranOnMain);
}

TEST_F(TaskTest, AnExceptionOfTheTerminateCallbackIsRecordedNotRaised) {
    // Covers both places a report can come from: the end of a conversion on this thread, and the
    // stop of a task not started.
    for (const bool started : {true, false}) {
        auto task = MakeTask(kShortSource);
        task->OnTerminate = [](TCustomFFmpeg&) { throw std::runtime_error("handler failed"); };
        if (started)
            EXPECT_NO_THROW(task->Start(false));
        else
            EXPECT_NO_THROW(task->Stop(true));
        EXPECT_TRUE(task->ExceptionRaised());
        EXPECT_EQ(task->ExceptionMessage(), "handler failed");
        EXPECT_TRUE(task->Terminated());
    }
}

TEST_F(TaskTest, TheConversionThreadRunsAtTheGivenPriority) {
    auto task = MakeTask(kShortSource);
    // Nice values run from -20 to 19, so -100 can stand for "not reported yet".
    std::atomic<int> nice{-100};
    task->OnTerminate = [&](TCustomFFmpeg&) {
        // Linux keeps a nice value per thread, so the thread id is asked about and not the process
        // id.
        nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    };
    const int before = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    // If the tests already run at this nice value or a higher one, a lowered thread could not be
    // told from its caller.
    if (before >= NiceValueOf(TThreadPriority::tpLowest))
        GTEST_SKIP() << "the tests already run at nice " << before;
    task->Start(true, TThreadPriority::tpLowest);
    ASSERT_TRUE(WaitUntil([&] { return nice != -100; }));
    EXPECT_EQ(nice, NiceValueOf(TThreadPriority::tpLowest));
    EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())), before)
        << "the caller keeps its own";
}

// A decoder context opened for 32x24 raw video.
AVCodecContextPtr OpenRawDecoder() {
    AVCodecContextPtr context(avcodec_alloc_context3(nullptr));
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_RAWVIDEO);
    // Raw video carries no header to read these from, so size and pixel format are set before the
    // decoder is opened.
    context->width = 32;
    context->height = 24;
    context->pix_fmt = AV_PIX_FMT_YUV420P;
    // EXPECT and not ASSERT, because ASSERT works only in functions that return void.
    EXPECT_EQ(avcodec_open2(context.get(), codec, nullptr), 0);
    return context;
}

TEST_F(TaskTest, TheDrainsCloseEveryOpenedCodecOnceAndForgetRemovedOnes) {
    TCustomFFmpeg task;
    AVCodecContextPtr kept = OpenRawDecoder();
    AVCodecContextPtr removed = OpenRawDecoder();
    task.AddOpenedDecoder(kept.get());
    task.AddOpenedDecoder(removed.get());
    task.RemoveOpenedDecoder(removed.get());
    task.DrainOpenedDecoders();
    // Closing a context resets its codec to null, which makes the field a visible sign of who was
    // closed.
    EXPECT_EQ(kept->codec, nullptr) << "closed";
    EXPECT_NE(removed->codec, nullptr) << "its owner closes it";
    // The list must be empty by now, so a second drain has nothing to close.
    task.DrainOpenedDecoders();

    AVCodecContextPtr encoder(avcodec_alloc_context3(nullptr));
    AVCodecContextPtr other(avcodec_alloc_context3(nullptr));
    // These encoders are not opened, so the sign to look for is the freed statistics. They come
    // from av_strdup because they must be freed by FFmpeg's own allocator.
    encoder->stats_in = av_strdup("pass one statistics");
    other->stats_in = av_strdup("pass one statistics");
    task.AddOpenedEncoder(encoder.get());
    task.AddOpenedEncoder(other.get());
    task.RemoveOpenedEncoder(other.get());
    task.DrainOpenedEncoders();
    EXPECT_EQ(encoder->stats_in, nullptr);
    EXPECT_NE(other->stats_in, nullptr);
    // Freeing a codec context does not free stats_in, so the test releases the string that the
    // drain left alone.
    av_freep(&other->stats_in);
}

TEST_F(TaskTest, TheEndOfAConversionClosesTheDecodersItOpened) {
    auto task = MakeTask(kShortSource);
    AVCodecContextPtr decoder = OpenRawDecoder();
    task->AddOpenedDecoder(decoder.get());
    // A foreground start returns after the whole conversion, so the decoder can be checked at
    // once.
    task->Start(false);
    EXPECT_EQ(reports.Count(), 1);
    EXPECT_EQ(decoder->codec, nullptr);
}

} // namespace
} // namespace rvn::test
