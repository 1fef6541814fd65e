// The encoder component: its task list, the run of its tasks one after another
// or side by side, pause, resume and stop of the whole, and its events.

#include "converter/FFEncode.h"

#include <filesystem>
#include <map>
#include <set>
#include <stdexcept>

#include "converter/TaskTestSupport.h"
#include "support/MediaLibraries.h"
#include "support/TestSupport.h"

namespace rvn::test {
namespace {

using namespace std::chrono_literals;

// Initialising this constant registers the environment during static initialisation, before the
// tests run. GoogleTest takes ownership of the object, sets it up ahead of the first test and
// tears it down after the last, so it must not be deleted here. The constant exists for the call
// in its initialiser.
const auto* const Libraries = ::testing::AddGlobalTestEnvironment(new MediaLibraries(EncoderLibraries));

// Runs until stopped.
const char* const kEndlessGraph = "testsrc=s=32x24";

// Five pictures, then the end.
std::string ShortClip() {
    // At 25 pictures a second, 0.2 seconds give 25 x 0.2 = 5 pictures. A task on this clip ends by
    // itself, which the tests that wait for the final event without calling Stop depend on.
    return MakeClip("encoder-short.mkv", "-f lavfi -i testsrc2=size=32x24:rate=25:duration=0.2 -c:v mpeg4");
}

// Adds a task and gives it an output through the null muxer, so a conversion runs in full but
// leaves no file behind. The checks are EXPECTs, which let the helper go on and return the index
// even after a failure; LastError is printed with the failure to tell the cause.
int AddTaskWithOutput(TCustomEncoder& encoder, const std::string& input,
                      const std::string& inputOptions = "") {
    TInputOptions in;
    in.Options = inputOptions;
    const int index = encoder.AddTask(input, &in);
    EXPECT_GE(index, 0) << encoder.LastError;
    TOutputOptions out;
    out.Options = "-f null";
    EXPECT_GE(encoder.SetOutput(index, "-", &out), 0) << encoder.LastError;
    return index;
}

int AddShortTask(TCustomEncoder& encoder) {
    return AddTaskWithOutput(encoder, ShortClip());
}

// The input is a filter graph and not a file, so it needs "-f lavfi" to be opened. The graph names
// no duration, so a test that starts such a task has to end it with Stop or Break.
int AddEndlessTask(TCustomEncoder& encoder) {
    return AddTaskWithOutput(encoder, kEndlessGraph, "-f lavfi");
}

// The terminate events of an encoder, with the thread each ran in.
class TTerminateEvents {
  public:
    // Binds the encoder's handler to this object, which therefore has to outlive the encoder's
    // deliveries. Before runs outside the lock, so it may sleep or call back into the encoder
    // while other threads read the records. An event counts only once Before has returned.
    void Attach(TCustomEncoder& encoder) {
        encoder.OnTerminate = [this](TCustomEncoder&, const TTerminateInfo& info) {
            if (Before) Before(info);
            std::lock_guard guard(lock_);
            infos_.push_back(info);
            threads_.push_back(std::this_thread::get_id());
        };
    }
    // Runs in the handler before the event is recorded.
    std::function<void(const TTerminateInfo&)> Before;

    // Gives the task indexes in the order the events arrived, with -1 standing for the final event
    // of a run. The list is copied under the lock, so it stays valid while further events come in.
    std::vector<int> Indexes() const {
        std::lock_guard guard(lock_);
        std::vector<int> indexes;
        for (const TTerminateInfo& info : infos_)
            indexes.push_back(info.TaskIndex);
        return indexes;
    }
    std::vector<TTerminateInfo> Infos() const {
        std::lock_guard guard(lock_);
        return infos_;
    }
    // Collapses the recorded thread ids into a set: a size of one means that the events so far
    // were delivered in a single thread.
    std::set<std::thread::id> Threads() const {
        std::lock_guard guard(lock_);
        return {threads_.begin(), threads_.end()};
    }
    size_t Count() const {
        std::lock_guard guard(lock_);
        return infos_.size();
    }
    // Looks at the last recorded event only. After a second run on the same recorder it could
    // return at once, because the -1 of the first run may still be the last entry; such a test has
    // to wait for a count instead.
    bool WaitForFinal() {
        return WaitUntil([this] {
            std::lock_guard guard(lock_);
            return !infos_.empty() && infos_.back().TaskIndex == -1;
        });
    }

  private:
    // Guards both vectors, which grow together: entry i of threads_ is the thread that delivered
    // entry i of infos_. It is mutable so that the const readers can lock it.
    mutable std::mutex lock_;
    std::vector<TTerminateInfo> infos_;
    std::vector<std::thread::id> threads_;
};

// A thread that the main thread waits for while running the calls queued
// for it.
class TPumpedThread {
  public:
    // Starts the thread at once. done_ is set as the last act of the body, so Join can poll for
    // the end without blocking the main thread, which may have to run calls the body is waiting
    // for.
    explicit TPumpedThread(std::function<void()> body)
        : thread_([this, body = std::move(body)] {
              body();
              done_ = true;
          }),
          id_(thread_.get_id()) {}
    // Joins in case the test left early, for instance through a failed ASSERT; destroying a
    // std::thread that is still joinable would terminate the program.
    ~TPumpedThread() { Join(); }
    // Waits for done_ first and joins afterwards. Blocking in join() right away would stall a body
    // that waits for the main thread to run a queued call. The joinable() check lets the
    // destructor call this again after an explicit Join. The result is false when the body had not
    // ended within the wait.
    bool Join() {
        const bool ended = WaitUntil([this] { return done_.load(); });
        if (thread_.joinable()) thread_.join();
        return ended;
    }
    std::thread::id Id() const { return id_; }

  private:
    // The order of these three members matters, since members are initialised in the order of
    // declaration: done_ must exist before the thread that sets it starts, and id_ is read from
    // thread_, so it must come after it.
    std::atomic<bool> done_{false};
    std::thread thread_;
    // Kept apart because get_id() of a joined thread no longer names the thread that ran, while
    // the tests compare Id() after Join.
    std::thread::id id_;
};

// Gives each test a fresh encoder whose terminate events are recorded from the start, with the
// thread that builds the fixture set as the main thread.
class EncoderTest : public ::testing::Test {
  protected:
    EncoderTest() {
        SetMainThread();
        events.Attach(encoder);
    }

    // Declared before the encoder so that it is destroyed after it: the encoder's handler points
    // into this recorder and may still be in use while the encoder shuts down.
    TTerminateEvents events;
    TFFEncoder encoder;
};

// An interval as given to the setter and the value the getter then returns. The tasks hold the
// same value times 1000.
struct TIntervalCase {
    int set;
    int stored;
};
void PrintTo(const TIntervalCase& c, std::ostream* os) {
    *os << c.set << " stores " << c.stored;
}

class IntervalTest : public EncoderTest, public ::testing::WithParamInterface<TIntervalCase> {};

// Covers both ways a task gets its intervals: at AddTask, from the values the encoder holds by
// then, and later, when a setter passes a change on to the tasks already in the list. A set value
// of 5 is stored as 10 and arrives in the task as 10 x 1000 = 10000.
TEST_P(IntervalTest, ValuesBelowElevenBecomeTenAndReachEveryTaskInMicroseconds) {
    const TIntervalCase& c = GetParam();
    encoder.SetProgressInterval(c.set);
    encoder.SetPreviewInterval(c.set);
    EXPECT_EQ(encoder.ProgressInterval(), c.stored);
    EXPECT_EQ(encoder.PreviewInterval(), c.stored);
    const int before = AddShortTask(encoder);
    EXPECT_EQ(encoder.Task(before)->ProgressInterval, int64_t{c.stored} * 1000) << "a new task takes them";
    EXPECT_EQ(encoder.Task(before)->Preview.Interval, int64_t{c.stored} * 1000);

    encoder.SetProgressInterval(700);
    encoder.SetPreviewInterval(300);
    EXPECT_EQ(encoder.Task(before)->ProgressInterval, 700000) << "a task takes every change";
    EXPECT_EQ(encoder.Task(before)->Preview.Interval, 300000);
}

// The values lie around the limit: 10 and 11 stay as they are, while 5 and the negative -3 are
// raised to 10.
INSTANTIATE_TEST_SUITE_P(Values, IntervalTest,
                         ::testing::Values(TIntervalCase{5, 10}, TIntervalCase{-3, 10}, TIntervalCase{10, 10},
                                           TIntervalCase{11, 11}, TIntervalCase{250, 250}));

// The settings are made after the first task was added and before the second, so one test shows
// both that a setter updates existing tasks and that AddTask copies the current settings. The two
// preview switches are independent: SetPreview alone leaves the Bitmap flag off.
TEST_F(EncoderTest, PreviewSwitchesAndTimeOutsReachEveryTask) {
    const int task = AddShortTask(encoder);
    encoder.SetPreview(true);
    encoder.SetReadTimeout(1234);
    encoder.SetWriteTimeout(4321);
    EXPECT_TRUE(encoder.Task(task)->Preview.Flags().Window);
    EXPECT_FALSE(encoder.Task(task)->Preview.Flags().Bitmap);
    EXPECT_EQ(encoder.Task(task)->ReadTimeout, 1234);
    EXPECT_EQ(encoder.Task(task)->WriteTimeout, 4321);

    encoder.SetPreviewBitmap(true);
    const int added = AddShortTask(encoder);
    for (const int index : {task, added}) {
        EXPECT_TRUE(encoder.Task(index)->Preview.Flags().Window);
        EXPECT_TRUE(encoder.Task(index)->Preview.Flags().Bitmap);
    }
    EXPECT_EQ(encoder.Task(added)->ReadTimeout, 1234);
    EXPECT_EQ(encoder.Task(added)->WriteTimeout, 4321);
}

// StartTask(1) allows one background task at a time. The test replaces each task's clock, which
// the conversion itself calls, to look from inside a running task whether another one is working
// at that moment.
TEST_F(EncoderTest, StartTaskOneRunsThreeTasksOneAtATimeAndReportsThemInOrder) {
    std::vector<TCustomFFmpeg*> tasks;
    for (int i = 0; i < 3; ++i)
        tasks.push_back(encoder.Task(AddShortTask(encoder)));
    std::atomic<bool> overlap{false};
    std::mutex threadsLock;
    std::set<std::thread::id> conversionThreads;
    for (TCustomFFmpeg* task : tasks) {
        // The thread id is captured while the lambda is made, here in the main thread, so calls of
        // the clock from that thread are left out and only those from conversion threads count.
        // task is captured by value because the loop variable changes; the tasks vector is already
        // complete and is shared by reference.
        task->Clock = [&, task, main = std::this_thread::get_id()] {
            if (std::this_thread::get_id() != main) {
                for (TCustomFFmpeg* other : tasks)
                    if (other != task && other->Working()) overlap = true;
                // Tasks run in threads of their own, so the set needs a lock of its own, while
                // overlap is atomic and does without one.
                std::lock_guard guard(threadsLock);
                conversionThreads.insert(std::this_thread::get_id());
            }
            return av_gettime_relative();
        };
    }

    encoder.StartTask(1);
    ASSERT_TRUE(events.WaitForFinal());
    EXPECT_EQ(events.Indexes(), (std::vector<int>{0, 1, 2, -1}));
    for (const TTerminateInfo& info : events.Infos()) {
        EXPECT_TRUE(info.Finished) << info.TaskIndex;
        EXPECT_FALSE(info.Exception) << info.ExceptionMsg;
    }
    EXPECT_EQ(events.Threads(), std::set{std::this_thread::get_id()}) << "delivered in the main thread";
    EXPECT_FALSE(overlap) << "a task ran while another was working";
    EXPECT_EQ(conversionThreads.size(), 3u) << "each task in a thread of its own";
}

// The thread count passed to StartTask and how many of the three tasks should then be running.
struct TParallelCase {
    int threadCount;
    int running;
};
void PrintTo(const TParallelCase& c, std::ostream* os) {
    *os << "StartTask(" << c.threadCount << ") runs " << c.running;
}

class ParallelTest : public EncoderTest, public ::testing::WithParamInterface<TParallelCase> {};

// Uses endless tasks, so that a free place can only come from the thread count and not from a task
// that has finished. The count is checked again after a pause to catch a task that starts late.
TEST_P(ParallelTest, AtMostThatManyTasksRunAtOnceAndStopEndsThemAll) {
    const TParallelCase& c = GetParam();
    for (int i = 0; i < 3; ++i)
        AddEndlessTask(encoder);
    // RunState is -1 for a task that was never started, 0 while it runs and 1 while it is paused,
    // so a value of 0 or more means started. The comparison adds 1 or 0 to the count.
    const auto started = [&] {
        int count = 0;
        for (int i = 0; i < 3; ++i)
            count += encoder.Task(i)->RunState() >= 0;
        return count;
    };
    encoder.StartTask(c.threadCount);
    ASSERT_TRUE(WaitUntil([&] { return started() == c.running; }));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(started(), c.running) << "no further task starts while these run";

    encoder.Stop(true);
    ASSERT_TRUE(events.WaitForFinal());
    std::vector<int> indexes = events.Indexes();
    EXPECT_EQ(indexes.back(), -1);
    // Tasks stopped side by side may report in varying order, so the list is sorted before it is
    // compared. That the final event came last has to be checked before this, because sorting
    // moves -1 to the front.
    std::sort(indexes.begin(), indexes.end());
    EXPECT_EQ(indexes, (std::vector<int>{-1, 0, 1, 2}));
    for (const TTerminateInfo& info : events.Infos())
        if (info.TaskIndex >= 0) {
            EXPECT_FALSE(info.Finished) << "stopped: " << info.TaskIndex;
        }
}

// The last case asks for more threads than there are tasks: StartTask(5) with three tasks runs 3.
INSTANTIATE_TEST_SUITE_P(ThreadCounts, ParallelTest,
                         ::testing::Values(TParallelCase{1, 1}, TParallelCase{2, 2}, TParallelCase{5, 3}));

class TriggerTest : public EncoderTest, public ::testing::WithParamInterface<bool> {};

// Task 0 converts normally, while tasks 1 and 2 fail the moment they start and so could report
// almost at once. The events must still arrive as 0, 1, 2, -1, whichever thread delivers them.
TEST_P(TriggerTest, ANextTaskThatFailsAtOnceNeverReportsBeforeThePreviousOne) {
    encoder.TriggerEventInMainThread = GetParam();
    AddShortTask(encoder);
    // Without an output these fail as soon as they are started.
    for (int i = 0; i < 2; ++i)
        ASSERT_GE(encoder.AddTask(ShortClip()), 0) << encoder.LastError;
    // Holds up the report of task 0 for 100 ms, which gives the failing tasks ample time to
    // overtake it if deliveries were not kept in order.
    events.Before = [](const TTerminateInfo& info) {
        if (info.TaskIndex == 0) std::this_thread::sleep_for(100ms);
    };

    encoder.StartTask(1);
    ASSERT_TRUE(events.WaitForFinal());
    EXPECT_EQ(events.Indexes(), (std::vector<int>{0, 1, 2, -1}));
    const std::vector<TTerminateInfo> infos = events.Infos();
    for (int failed : {1, 2}) {
        EXPECT_TRUE(infos[failed].Exception);
        EXPECT_EQ(infos[failed].ExceptionMsg, "At least one output file must be specified");
    }
    const std::set<std::thread::id> threads = events.Threads();
    ASSERT_EQ(threads.size(), 1u) << "one delivery thread per encoder";
    EXPECT_EQ(*threads.begin() == std::this_thread::get_id(), GetParam());
}

// StartTask(0) converts in the thread that calls it, here a thread other than the main one, so
// that the conversion thread and the main thread can be told apart. With the switch on, the events
// cross over to the main thread; with it off, they stay in the caller's.
TEST_P(TriggerTest, ForegroundEventsRunInTheMainThreadOnlyWhenAsked) {
    encoder.TriggerEventInMainThread = GetParam();
    AddShortTask(encoder);
    AddShortTask(encoder);
    size_t deliveredAtReturn = 0;
    // The main thread has to run queued calls while it waits, because StartTask(0) returns only
    // after the final event. deliveredAtReturn needs no lock: it is read after the thread has been
    // joined.
    TPumpedThread caller([&] {
        encoder.StartTask(0);
        deliveredAtReturn = events.Count();
    });
    ASSERT_TRUE(caller.Join());
    EXPECT_EQ(deliveredAtReturn, 3u) << "StartTask(0) returns after the final event";
    EXPECT_EQ(events.Indexes(), (std::vector<int>{0, 1, -1}));
    const std::set<std::thread::id> threads = events.Threads();
    ASSERT_EQ(threads.size(), 1u);
    EXPECT_EQ(*threads.begin(), GetParam() ? std::this_thread::get_id() : caller.Id());
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(encoder.Task(i)->ThreadID(), caller.Id()) << "ran in the caller's thread";
}

INSTANTIATE_TEST_SUITE_P(InMainThreadOrNot, TriggerTest, ::testing::Bool());

// Here the caller is the main thread itself, so nobody else runs calls queued for it. The events
// are checked without a wait: StartTask(0) must have delivered them all by the time it returns.
TEST_F(EncoderTest, AForegroundRunOnTheMainThreadDeliversEveryEventBeforeItReturns) {
    AddShortTask(encoder);
    AddShortTask(encoder);
    encoder.StartTask(0);
    EXPECT_EQ(events.Indexes(), (std::vector<int>{0, 1, -1}));
    EXPECT_TRUE(encoder.Working()) << "until ClearTasks";
}

class EmptyRunTest : public EncoderTest, public ::testing::WithParamInterface<int> {};

// An empty run still sends the final event, but unlike a run with tasks it leaves Working() false,
// so a task can be added and started straight away.
TEST_P(EmptyRunTest, StartTaskWithoutTasksDeliversTheFinalEventAndLeavesTheComponentIdle) {
    encoder.StartTask(GetParam());
    ASSERT_TRUE(events.WaitForFinal());
    EXPECT_EQ(events.Indexes(), std::vector<int>{-1});
    EXPECT_FALSE(encoder.Working());
    EXPECT_GE(AddShortTask(encoder), 0) << "no ClearTasks needed";
    encoder.StartTask(GetParam());
    // Waits for a count because the first run already left -1 as the last event. One event of the
    // empty run and two of the second, 0 and -1, make 3.
    ASSERT_TRUE(WaitUntil([&] { return events.Count() == 3; }));
    EXPECT_EQ(events.Indexes(), (std::vector<int>{-1, 0, -1}));
}

INSTANTIATE_TEST_SUITE_P(BackgroundOrNot, EmptyRunTest, ::testing::Values(1, 0));

class PausedStartTest : public EncoderTest, public ::testing::WithParamInterface<bool> {};

// The pause belongs to the component and not just to the task that was running when it was asked
// for: a task whose turn comes during the pause must start in the paused state and move on only
// after Resume.
TEST_P(PausedStartTest, ATaskStartedWhileTheComponentIsPausedStartsPaused) {
    const bool background = GetParam();
    AddEndlessTask(encoder);
    AddEndlessTask(encoder);
    TCustomFFmpeg& first = *encoder.Task(0);
    TCustomFFmpeg& second = *encoder.Task(1);
    TStepCounter steps;
    steps.Attach(second);
    std::unique_ptr<TPumpedThread> caller;
    if (background)
        encoder.StartTask(1);
    else
        caller = std::make_unique<TPumpedThread>([&] { encoder.StartTask(0); });
    ASSERT_TRUE(WaitUntil([&] { return first.Working(); }));
    encoder.Pause();
    EXPECT_TRUE(encoder.Paused());
    EXPECT_EQ(first.RunState(), 1);

    first.Break(false); // the next task starts while the component is paused
    ASSERT_TRUE(WaitUntil([&] { return second.Working(); }));
    EXPECT_EQ(second.RunState(), 1);
    EXPECT_TRUE(steps.Held());

    encoder.Resume();
    EXPECT_EQ(second.RunState(), 0);
    EXPECT_TRUE(steps.Moves());
    // Pause was called before this task started, so a paused time above zero shows that the wait
    // at its start is counted as a pause.
    EXPECT_GT(second.PausedTime(), 0);
    encoder.Stop(true);
    // In the foreground case the thread is still inside StartTask(0) until the stopped run has
    // sent its final event, so it is joined before the events are compared.
    if (caller) {
        ASSERT_TRUE(caller->Join());
    }
    ASSERT_TRUE(events.WaitForFinal());
    EXPECT_EQ(events.Indexes(), (std::vector<int>{0, 1, -1}));
}

INSTANTIATE_TEST_SUITE_P(BackgroundOrNot, PausedStartTest, ::testing::Bool());

// Pause before the start is ignored and not remembered: Paused() stays false and the task later
// starts running. Resume without a pause leaves the run state at 0, and a second Pause leaves it
// at 1.
TEST_F(EncoderTest, PauseAndResumeActOnlyWhileWorking) {
    AddEndlessTask(encoder);
    encoder.Pause();
    EXPECT_FALSE(encoder.Paused());
    encoder.StartTask(1);
    ASSERT_TRUE(WaitUntil([&] { return encoder.Task(0)->Working(); }));
    encoder.Resume();
    EXPECT_EQ(encoder.Task(0)->RunState(), 0);
    encoder.Pause();
    encoder.Pause();
    EXPECT_EQ(encoder.Task(0)->RunState(), 1);
    encoder.Stop(true);
    ASSERT_TRUE(events.WaitForFinal());
}

class StopTest : public EncoderTest, public ::testing::WithParamInterface<bool> {};

// With one task at a time, tasks 1 and 2 are still waiting when Stop is called. Stop(true) must
// return with these marked as terminated too, not only the one that was running.
TEST_P(StopTest, StopWithWaitReturnsWhenEveryTaskHasEnded) {
    const bool fromMain = GetParam();
    for (int i = 0; i < 3; ++i)
        AddEndlessTask(encoder);
    encoder.StartTask(1);
    ASSERT_TRUE(WaitUntil([&] { return encoder.Task(0)->Working(); }));
    if (fromMain) {
        encoder.Stop(true);
    } else {
        // Stop(true) blocks its caller, so from another thread it is run this way to keep the main
        // thread free for queued calls meanwhile.
        TPumpedThread stopper([&] { encoder.Stop(true); });
        ASSERT_TRUE(stopper.Join());
    }
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(encoder.Task(i)->Terminated()) << i;
        EXPECT_FALSE(encoder.Task(i)->Working()) << i;
    }
    // The tasks have ended when Stop(true) returns, but their events may still be on the way, so
    // the final one is waited for separately.
    ASSERT_TRUE(events.WaitForFinal());
    EXPECT_EQ(events.Indexes(), (std::vector<int>{0, 1, 2, -1}));
}

INSTANTIATE_TEST_SUITE_P(FromMainOrNot, StopTest, ::testing::Bool());

// Stop(false) does not wait, so the end of the run is seen from StartTask(0) alone. It must hold
// back its return and the final event until the two tasks that never started have reported as
// well: three task events and the final one make 4.
TEST_P(TriggerTest, AStoppedForegroundRunReportsEveryTaskBeforeTheFinalEvent) {
    encoder.TriggerEventInMainThread = GetParam();
    for (int i = 0; i < 3; ++i)
        AddEndlessTask(encoder);
    // The tasks that never start report from threads of their own, slowly.
    events.Before = [](const TTerminateInfo& info) {
        if (info.TaskIndex > 0) std::this_thread::sleep_for(50ms);
    };
    size_t deliveredAtReturn = 0;
    TPumpedThread caller([&] {
        encoder.StartTask(0);
        deliveredAtReturn = events.Count();
    });
    ASSERT_TRUE(WaitUntil([&] { return encoder.Task(0)->Working(); }));
    encoder.Stop(false);
    ASSERT_TRUE(caller.Join());
    EXPECT_EQ(deliveredAtReturn, 4u);
    std::vector<int> indexes = events.Indexes();
    EXPECT_EQ(indexes.back(), -1);
    std::sort(indexes.begin(), indexes.end());
    EXPECT_EQ(indexes, (std::vector<int>{-1, 0, 1, 2}));
    EXPECT_EQ(encoder.Task(1)->RunState(), -1) << "never started";
}

// The message of the exception that fn raises; "no exception" when none.
template <class Fn> std::string MessageOf(Fn fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        // The text is copied into the returned string before the exception object is destroyed.
        // Exceptions not derived from std::exception pass through.
        return e.what();
    }
    return "no exception";
}

// An operation that has to be refused and the exact message of the exception it raises.
struct TGuardCase {
    const char* message;
    std::function<void(TCustomEncoder&)> operation;
};

// The component counts as working from StartTask until ClearTasks, even when the final event has
// long been delivered. These operations then raise an exception, in contrast to a bad task index
// or file, which is reported by a negative result and LastError.
TEST_F(EncoderTest, AfterARunEveryTaskOperationFailsUntilClearTasks) {
    AddShortTask(encoder);
    encoder.StartTask(1);
    ASSERT_TRUE(events.WaitForFinal());
    const std::vector<TGuardCase> cases{
        {"Cannot AddTask while working.", [](TCustomEncoder& e) { e.AddTask(ShortClip()); }},
        {"Cannot SetOutput while working.", [](TCustomEncoder& e) { e.SetOutput(0, "-"); }},
        {"Cannot PrepareOutput while working.", [](TCustomEncoder& e) { e.PrepareOutput(0, "-"); }},
        {"Cannot OpenPreparedOutput while working.", [](TCustomEncoder& e) { e.OpenPreparedOutput(0); }},
        {"Cannot RemoveTask while working.", [](TCustomEncoder& e) { e.RemoveTask(0); }},
        {"Cannot StartTask while working.", [](TCustomEncoder& e) { e.StartTask(1); }},
    };
    for (const TGuardCase& c : cases)
        EXPECT_EQ(MessageOf([&] { c.operation(encoder); }), c.message);
    EXPECT_EQ(encoder.TaskCount(), 1);

    encoder.ClearTasks();
    EXPECT_FALSE(encoder.Working());
    EXPECT_EQ(encoder.TaskCount(), 0);
    // Clearing empties the list, so numbering starts again at 0.
    EXPECT_EQ(AddShortTask(encoder), 0);
}

// The handler tries ClearTasks in each event. It is refused in the events of tasks 0 and 1 and
// accepted in the final one, after which Working() is already false inside the handler. A handler
// may therefore clear the list, and from then on the old task indexes name nothing.
TEST_F(EncoderTest, ClearTasksFailsUntilTheFinalEventAndWorksInsideIt) {
    AddShortTask(encoder);
    AddShortTask(encoder);
    std::vector<std::string> messages;
    // An event is recorded only after this has returned, so when WaitForFinal succeeds, messages
    // already holds all three entries.
    events.Before = [&](const TTerminateInfo& info) {
        messages.push_back(MessageOf([&] { encoder.ClearTasks(); }));
        if (info.TaskIndex == -1) messages.back() += encoder.Working() ? " working" : " idle";
    };
    encoder.StartTask(1);
    ASSERT_TRUE(events.WaitForFinal());
    EXPECT_EQ(messages, (std::vector<std::string>{"Cannot ClearTasks while working.",
                                                  "Cannot ClearTasks while working.", "no exception idle"}));
    EXPECT_EQ(encoder.TaskCount(), 0);
}

// There is no wait for the task to be working: the refusal must hold from the moment StartTask has
// returned.
TEST_F(EncoderTest, ClearTasksDuringARunFails) {
    AddEndlessTask(encoder);
    encoder.StartTask(1);
    EXPECT_EQ(MessageOf([&] { encoder.ClearTasks(); }), "Cannot ClearTasks while working.");
    EXPECT_EQ(encoder.TaskCount(), 1);
    encoder.Stop(true);
    ASSERT_TRUE(events.WaitForFinal());
}

// Which thread delivers the events, and how many of them should have been recorded in the end.
struct TDestroyCase {
    bool inMainThread;
    size_t delivered; // events delivered before destruction ended
};
void PrintTo(const TDestroyCase& c, std::ostream* os) {
    *os << (c.inMainThread ? "in the main thread" : "in the delivery thread");
}

class DestroyTest : public ::testing::Test, public ::testing::WithParamInterface<TDestroyCase> {
  protected:
    void SetUp() override { SetMainThread(); }
};

// Destroys the encoder while events are due. In the delivery thread the handler of task 0 is
// already running, so destruction waits for it and drops the final event: 1 delivered. For the
// main thread nothing is delivered, as that thread runs no queued calls between StartTask and the
// destruction: 0 delivered.
TEST_P(DestroyTest, DestroyingTheEncoderFirstEndsItsEventDeliveries) {
    const TDestroyCase& c = GetParam();
    // The recorder and the flags live outside the block below, so the handler can still use them
    // while the encoder is being destroyed.
    TTerminateEvents events;
    std::atomic<bool> entered{false};
    std::atomic<bool> left{false};
    std::atomic<bool> leftBeforeDestroyed{false};
    {
        auto encoder = std::make_unique<TFFEncoder>();
        encoder->TriggerEventInMainThread = c.inMainThread;
        events.Attach(*encoder);
        events.Before = [&](const TTerminateInfo&) {
            entered = true;
            std::this_thread::sleep_for(200ms);
            left = true;
        };
        AddShortTask(*encoder);
        encoder->StartTask(1);
        // Only with a delivery thread can the handler begin by itself; in the other case this wait
        // would run the queued events and spoil the test.
        if (!c.inMainThread) {
            ASSERT_TRUE(WaitUntil([&] { return entered.load(); }));
        }
        encoder.reset();
        leftBeforeDestroyed = left.load();
    }
    // Either both are true, as the handler began and was waited for, or both are false, as it
    // never began.
    EXPECT_EQ(leftBeforeDestroyed, entered.load()) << "a delivery in progress was waited for";
    // Gives calls that might still be queued for the main thread a chance to run, so an event left
    // behind by the destroyed encoder would show up in the count.
    CheckSynchronize(100ms);
    EXPECT_EQ(events.Count(), c.delivered) << "the events not begun were dropped";
}

INSTANTIATE_TEST_SUITE_P(InMainThreadOrNot, DestroyTest,
                         ::testing::Values(TDestroyCase{false, 1}, TDestroyCase{true, 0}));

// An options text and the same text after NormalizeHookWords.
struct TWordsCase {
    const char* options;
    const char* normalized;
};
void PrintTo(const TWordsCase& c, std::ostream* os) {
    *os << '"' << c.options << '"';
}

class HookWordsTest : public ::testing::TestWithParam<TWordsCase> {};

// Hook and join words are matched in any case, but only as whole words: "-joined", "--join" and
// "-join:v" stay untouched. Blanks at both ends are cut off, as " -join " becomes "-Join", while
// the double blank between two words is kept.
TEST_P(HookWordsTest, HookAndJoinWordsTakeTheTablesSpelling) {
    EXPECT_EQ(NormalizeHookWords(GetParam().options), GetParam().normalized);
}

INSTANTIATE_TEST_SUITE_P(
    Words, HookWordsTest,
    ::testing::Values(TWordsCase{" -join ", "-Join"}, TWordsCase{"-JOIN -f null", "-Join -f null"},
                      TWordsCase{"-f null -join", "-f null -Join"}, TWordsCase{"-join -JOIN", "-Join -Join"},
                      TWordsCase{"-audioinputhook -AUDIOOUTPUTHOOK -videoinputhook -VideoOutputhook",
                                 "-AudioInputHook -AudioOutputHook -VideoInputHook -VideoOutputHook"},
                      TWordsCase{"-frameinputhook  -frameoutputhook", "-FrameInputHook  -FrameOutputHook"},
                      TWordsCase{"-joined -xjoin --join -join:v", "-joined -xjoin --join -join:v"},
                      TWordsCase{"", ""}));

// "-joined" is no join word, so it reaches the option parser unchanged and is refused there as
// unknown. This shows that the word is not matched by its beginning.
TEST_F(EncoderTest, SetOutputAcceptsTheJoinWordInAnyCase) {
    const int task = encoder.AddTask(ShortClip());
    TOutputOptions out;
    out.Options = "-JOIN -f null";
    EXPECT_GE(encoder.SetOutput(task, "-", &out), 0) << encoder.LastError;

    const int other = encoder.AddTask(ShortClip());
    out.Options = "-joined -f null";
    EXPECT_LT(encoder.SetOutput(other, "-", &out), 0);
    EXPECT_NE(encoder.LastError.find("Unrecognized option \"joined\""), std::string::npos)
        << encoder.LastError;
}

// A task keeps one entry per opened file, made of the options passed in and the file name. The
// entry is added only for an output that opens, so after the failure the list still has the size
// 1.
TEST_F(EncoderTest, TheTasksKeepTheirOptionsWithTheFileNames) {
    TInputOptions in;
    in.Options = "-f lavfi";
    const int task = encoder.AddTask(kEndlessGraph, &in);
    ASSERT_GE(task, 0) << encoder.LastError;
    TOutputOptions out;
    out.Options = "-f null";
    out.Join = true;
    ASSERT_GE(encoder.SetOutput(task, "-", &out), 0) << encoder.LastError;
    TFFmpeg& ffmpeg = *encoder.Task(task);
    ASSERT_EQ(ffmpeg.InputOptions.size(), 1u);
    EXPECT_EQ(ffmpeg.InputOptions[0].FileName, kEndlessGraph);
    EXPECT_EQ(ffmpeg.InputOptions[0].Options, "-f lavfi");
    ASSERT_EQ(ffmpeg.OutputOptions.size(), 1u);
    EXPECT_EQ(ffmpeg.OutputOptions[0].FileName, "-");
    EXPECT_TRUE(ffmpeg.OutputOptions[0].Join);

    out.Options = "-f nosuchformat";
    EXPECT_LT(encoder.SetOutput(task, "-", &out), 0);
    EXPECT_EQ(ffmpeg.OutputOptions.size(), 1u) << "a failed output keeps no options";
}

// AddTask fails in two ways here, on a file that does not exist and on an option nobody knows.
// Both give a negative result, name the culprit in LastError and leave the task count at 0, so the
// caller has nothing to remove.
TEST_F(EncoderTest, AnInputThatCannotBeOpenedLeavesNoTask) {
    const std::string missing = MakeTempDir() + "/missing.mkv";
    EXPECT_LT(encoder.AddTask(missing), 0);
    EXPECT_NE(encoder.LastError.find(missing), std::string::npos) << encoder.LastError;
    EXPECT_EQ(encoder.TaskCount(), 0);

    TInputOptions in;
    in.Options = "-nosuchoption 1";
    EXPECT_LT(encoder.AddTask(ShortClip(), &in), 0);
    EXPECT_NE(encoder.LastError.find("nosuchoption"), std::string::npos) << encoder.LastError;
    EXPECT_EQ(encoder.TaskCount(), 0);
}

// An index is a position in the list and not a lasting name: once task 0 is removed, the task that
// was 1 becomes 0. The input's file name proves which task the output went to.
TEST_F(EncoderTest, SetOutputNamesATaskByItsCurrentIndex) {
    const std::string second =
        MakeClip("encoder-second.mkv", "-f lavfi -i testsrc2=size=32x24:rate=25:duration=0.2 "
                                       "-c:v mpeg4");
    ASSERT_EQ(encoder.AddTask(ShortClip()), 0);
    ASSERT_EQ(encoder.AddTask(second), 1);
    encoder.RemoveTask(0);
    EXPECT_EQ(encoder.TaskCount(), 1);
    EXPECT_GE(encoder.SetOutput(0, MakeTempDir() + "/out.mkv"), 0) << encoder.LastError;
    EXPECT_EQ(encoder.Task(0)->input_files[0]->filename, second);

    // Index 1 was valid before the removal, -1 and 7 never were; the three are refused alike, with
    // -1 and a message instead of an exception.
    for (const int index : {1, -1, 7}) {
        EXPECT_EQ(encoder.SetOutput(index, "-"), -1);
        EXPECT_EQ(encoder.LastError, StrFmt("The task #%d had been released.", index));
    }
}

// SetOutput in two halves: the first parses and writes nothing, the second
// opens what the first prepared, once.
TEST_F(EncoderTest, APreparedOutputWritesNothingUntilItIsOpened) {
    const std::string dir = MakeTempDir();
    const int task = encoder.AddTask(ShortClip());
    ASSERT_GE(task, 0) << encoder.LastError;
    EXPECT_EQ(encoder.OpenPreparedOutput(task), -1);
    EXPECT_EQ(encoder.LastError, StrFmt("The task #%d has no output prepared.", task));

    TOutputOptions out;
    out.Options = "-c:v mpeg4 -progress " + dir + "/progress.txt";
    ASSERT_GE(encoder.PrepareOutput(task, dir + "/out.mkv", &out), 0) << encoder.LastError;
    // The options name a progress file besides the output, and neither may exist yet: preparing
    // must not touch the disk, nor add an output file to the task.
    EXPECT_EQ(FileNamesIn(dir), std::set<std::string>{});
    EXPECT_EQ(encoder.Task(task)->output_files.size(), 0u);
    ASSERT_GE(encoder.OpenPreparedOutput(task), 0) << encoder.LastError;
    EXPECT_EQ(FileNamesIn(dir), (std::set<std::string>{"out.mkv", "progress.txt"}));
    EXPECT_EQ(encoder.Task(task)->OutputOptions.size(), 1u);
    EXPECT_EQ(encoder.OpenPreparedOutput(task), -1) << "a prepared output is opened once";

    out.Options = "-f nosuchformat";
    // An unknown format passes the first half and is found out only when the output is opened, so
    // the result of PrepareOutput alone does not show that the output will work.
    ASSERT_GE(encoder.PrepareOutput(task, dir + "/other.mkv", &out), 0) << encoder.LastError;
    EXPECT_LT(encoder.OpenPreparedOutput(task), 0);
    EXPECT_EQ(encoder.Task(task)->OutputOptions.size(), 1u) << "a failed output keeps no options";
    std::filesystem::remove_all(dir);
}

// The decoder can be asked for as soon as the task has been added, and an index past the last
// input gives null. After the run the same call gives null too, so ask again instead of keeping
// the pointer across a run.
TEST_F(EncoderTest, TheInputDecoderDescribesTheOpenedInputUntilTheTaskEnds) {
    const int task = AddShortTask(encoder);
    TFFDecoder* decoder = encoder.Task(task)->InputDecoder(0);
    ASSERT_NE(decoder, nullptr);
    EXPECT_EQ(decoder->StreamCount(), 1);
    EXPECT_EQ(decoder->VideoStreamCount(), 1);
    EXPECT_EQ(encoder.Task(task)->InputDecoder(1), nullptr);
    encoder.StartTask(1);
    ASSERT_TRUE(events.WaitForFinal());
    EXPECT_EQ(encoder.Task(task)->InputDecoder(0), nullptr);
}

// Where and with what an event ran.
struct TEventSeen {
    std::thread::id thread;
    std::string record;
};

// One kind of event, with both ends of its path: handle sets the encoder's handler, and raise
// calls the task's callback that leads to it. The name is the key into kExpectedRecords.
struct TDispatchCase {
    const char* name;
    bool followsTrigger; // runs in the main thread when that is asked for
    // Sets the encoder's handler, which fills seen.
    std::function<void(TCustomEncoder&, TEventSeen& seen)> handle;
    // Raises the task's callback as its conversion would.
    std::function<void(TFFmpeg&)> raise;
};

// Writes each value followed by a blank, so {1, 2} gives "1 2 " with the blank at the end, which
// the expected texts must have too. Flags and enumerators turn into numbers by themselves;
// floating values need a cast, as a braced list refuses to narrow them.
std::string Text(std::initializer_list<int64_t> values) {
    std::string text;
    for (int64_t value : values)
        text += std::to_string(value) + " ";
    return text;
}

// Only the addresses of these two matter: a handler records 1 when it is given the very object
// that was raised. They are global because the handler and the raising lambda have no other common
// scope.
TBitmap gBitmap;
TPicture gPicture;

// The raised arguments are distinct small numbers, so a value passed on in the wrong field changes
// the record. Each handler holds a reference to the caller's seen and must not be called once that
// has gone.
std::vector<TDispatchCase> DispatchCases() {
    return {
        {"progress", true,
         [](TCustomEncoder& e, TEventSeen& seen) {
             e.OnProgress = [&seen](TCustomEncoder&, TProgressInfo* p) {
                 seen = {std::this_thread::get_id(),
                         Text({p->TaskIndex, p->FileIndex, p->FrameNumber, p->FPS, int64_t(p->Quality),
                               int64_t(p->BitRate), p->CurrentSize, p->CurrentDuration, p->TotalDuration})};
             };
         },
         [](TFFmpeg& t) { t.OnProgress(t, 2, 3, 4, 5.f, 6.f, 7, 8, 9); }},
        {"preview bitmap", true,
         [](TCustomEncoder& e, TEventSeen& seen) {
             e.OnPreviewBitmap = [&seen](TCustomEncoder&, const TPreviewInfo& p) {
                 seen = {std::this_thread::get_id(),
                         Text({p.TaskIndex, p.Bitmap == &gBitmap, p.FrameNumber, p.PTS})};
             };
         },
         [](TFFmpeg& t) { t.OnPreviewBitmap(t, gBitmap, 3, 4); }},
        {"video input hook", false,
         [](TCustomEncoder& e, TEventSeen& seen) {
             // Records the switches as they arrive, Update 1 and StopHook 0, and then reverses
             // both, so that the raising side can check that the answers travel back through its
             // reference arguments.
             e.OnVideoInputHook = [&seen](TCustomEncoder&, THookInfo* h) {
                 seen = {std::this_thread::get_id(), Text({h->TaskIndex, h->Bitmap == &gBitmap,
                                                           h->FrameNumber, h->PTS, h->Update, h->StopHook})};
                 h->Update = false;
                 h->StopHook = true;
             };
         },
         [](TFFmpeg& t) {
             bool update = true, stopHook = false;
             t.OnVideoInputHook(t, gBitmap, 3, 4, update, stopHook);
             if (update || !stopHook) throw std::runtime_error("the handler's answers were not copied back");
         }},
        {"video output hook", false,
         [](TCustomEncoder& e, TEventSeen& seen) {
             // Changes StopHook alone; Update must come back as it was sent, true.
             e.OnVideoOutputHook = [&seen](TCustomEncoder&, THookInfo* h) {
                 seen = {std::this_thread::get_id(), Text({h->TaskIndex, h->Bitmap == &gBitmap,
                                                           h->FrameNumber, h->PTS, h->Update, h->StopHook})};
                 h->StopHook = true;
             };
         },
         [](TFFmpeg& t) {
             bool update = true, stopHook = false;
             t.OnVideoOutputHook(t, gBitmap, 3, 4, update, stopHook);
             if (!update || !stopHook) throw std::runtime_error("the handler's answers were not copied back");
         }},
        {"frame input hook", false,
         [](TCustomEncoder& e, TEventSeen& seen) {
             // The record lists the frame number ahead of the picture check, so the raised 3, 4,
             // 5, 6 appear as frame number 3, then width 4, height 5 and PTS 6 after the pixel
             // format.
             e.OnFrameInputHook = [&seen](TCustomEncoder&, TFrameHookInfo* h) {
                 seen = {std::this_thread::get_id(),
                         Text({h->TaskIndex, h->FrameNumber, h->Picture == &gPicture, h->PixFmt, h->Width,
                               h->Height, h->PTS})};
             };
         },
         [](TFFmpeg& t) { t.OnFrameInputHook(t, &gPicture, AV_PIX_FMT_YUV420P, 3, 4, 5, 6); }},
        {"frame output hook", false,
         [](TCustomEncoder& e, TEventSeen& seen) {
             e.OnFrameOutputHook = [&seen](TCustomEncoder&, TFrameHookInfo* h) {
                 seen = {std::this_thread::get_id(),
                         Text({h->TaskIndex, h->FrameNumber, h->Picture == &gPicture, h->PixFmt, h->Width,
                               h->Height, h->PTS})};
             };
         },
         [](TFFmpeg& t) { t.OnFrameOutputHook(t, &gPicture, AV_PIX_FMT_YUV420P, 3, 4, 5, 6); }},
        {"audio input hook", false,
         [](TCustomEncoder& e, TEventSeen& seen) {
             // The audio hooks get plain arguments instead of an info structure. A null frame is
             // raised, which the record shows as 1; the numbers 3, 4, 5, 6 are PTS, size, sample
             // rate and channels.
             e.OnAudioInputHook = [&seen](TCustomEncoder&, int taskIndex, int64_t pts, AVFrame* frame,
                                          int size, int sampleRate, int channels, AVSampleFormat format) {
                 seen = {std::this_thread::get_id(),
                         Text({taskIndex, pts, frame == nullptr, size, sampleRate, channels, format})};
             };
         },
         [](TFFmpeg& t) { t.OnAudioInputHook(t, 3, nullptr, 4, 5, 6, AV_SAMPLE_FMT_S16); }},
        {"audio output hook", false,
         [](TCustomEncoder& e, TEventSeen& seen) {
             e.OnAudioOutputHook = [&seen](TCustomEncoder&, int taskIndex, int64_t pts, AVFrame* frame,
                                           int size, int sampleRate, int channels, AVSampleFormat format) {
                 seen = {std::this_thread::get_id(),
                         Text({taskIndex, pts, frame == nullptr, size, sampleRate, channels, format})};
             };
         },
         [](TFFmpeg& t) { t.OnAudioOutputHook(t, 3, nullptr, 4, 5, 6, AV_SAMPLE_FMT_S16); }},
    };
}

// What each case's handler records for task 1 with the values its raise gives.
const std::map<std::string, std::string> kExpectedRecords{
    {"progress", "1 2 3 4 5 6 7 8 9 "},
    {"preview bitmap", "1 1 3 4 "},
    {"video input hook", "1 1 3 4 1 0 "},
    {"video output hook", "1 1 3 4 1 0 "},
    {"frame input hook", Text({1, 3, 1, AV_PIX_FMT_YUV420P, 4, 5, 6})},
    {"frame output hook", Text({1, 3, 1, AV_PIX_FMT_YUV420P, 4, 5, 6})},
    {"audio input hook", Text({1, 3, 1, 4, 5, 6, AV_SAMPLE_FMT_S16})},
    {"audio output hook", Text({1, 3, 1, 4, 5, 6, AV_SAMPLE_FMT_S16})},
};

// Calls the task's callbacks directly from a thread that plays the conversion, without starting a
// run. Progress and preview events follow the main thread switch; the hooks stay in the
// conversion's thread with either setting.
TEST_P(TriggerTest, EventsOfAConversionCarryTheTaskIndexAndRunWhereTheirKindRuns) {
    encoder.TriggerEventInMainThread = GetParam();
    TOutputOptions out;
    out.Options = "-f null";
    // A hook callback is bound only when its switch is set, so all six are needed before the cases
    // below can raise them.
    out.AudioInputHook = out.AudioOutputHook = out.VideoInputHook = out.VideoOutputHook = true;
    out.FrameInputHook = out.FrameOutputHook = true;
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(encoder.AddTask(ShortClip()), i) << encoder.LastError;
        ASSERT_GE(encoder.SetOutput(i, "-", &out), 0) << encoder.LastError;
    }
    for (const TDispatchCase& c : DispatchCases()) {
        TEventSeen seen;
        c.handle(encoder, seen);
        std::thread::id worker;
        TPumpedThread conversion([&] {
            worker = std::this_thread::get_id();
            // Task 1 is used because an index that was never filled in would most likely be 0 and
            // pass unnoticed with the first task.
            c.raise(*encoder.Task(1));
        });
        // The handler may need the main thread, which Join keeps serving. seen and worker are read
        // only after the join.
        ASSERT_TRUE(conversion.Join()) << c.name;
        EXPECT_EQ(seen.record, kExpectedRecords.at(c.name)) << c.name;
        const bool inMain = c.followsTrigger && GetParam();
        EXPECT_EQ(seen.thread, inMain ? std::this_thread::get_id() : worker) << c.name;
    }
}

// Sets one video and one audio switch and checks that the other four callbacks stay empty.
TEST_F(EncoderTest, HookCallbacksAreBoundOnlyForTheSwitchesThatAreSet) {
    TOutputOptions out;
    out.Options = "-f null";
    out.VideoOutputHook = true;
    out.AudioInputHook = true;
    const int task = encoder.AddTask(ShortClip());
    ASSERT_GE(encoder.SetOutput(task, "-", &out), 0) << encoder.LastError;
    const TFFmpeg& ffmpeg = *encoder.Task(task);
    EXPECT_TRUE(ffmpeg.OnVideoOutputHook);
    EXPECT_TRUE(ffmpeg.OnAudioInputHook);
    EXPECT_FALSE(ffmpeg.OnVideoInputHook);
    EXPECT_FALSE(ffmpeg.OnFrameInputHook);
    EXPECT_FALSE(ffmpeg.OnFrameOutputHook);
    EXPECT_FALSE(ffmpeg.OnAudioOutputHook);
}

// The event is raised while AddTask opens the input, so the handler has to be set before that
// call, and a task index is not yet available to the caller; the task itself is passed as the
// sender.
TEST_P(TriggerTest, TheStreamInformationEventComesFromTheTaskThatOpensTheInput) {
    encoder.TriggerEventInMainThread = GetParam();
    void* sender = nullptr;
    std::thread::id handlerThread;
    int streams = -1;
    encoder.OnBeforeFindStreamInfo = [&](void* task, AVFormatContext* context) {
        sender = task;
        handlerThread = std::this_thread::get_id();
        streams = static_cast<int>(context->nb_streams);
    };
    int task = -1;
    TPumpedThread opener([&] { task = encoder.AddTask(ShortClip()); });
    ASSERT_TRUE(opener.Join());
    ASSERT_EQ(task, 0) << encoder.LastError;
    // The sender is an untyped pointer, so it must be compared with the address of the same base
    // class it was made from; the address of the derived object need not be equal.
    EXPECT_EQ(sender, static_cast<TCustomFFmpegOpt*>(encoder.Task(0)));
    EXPECT_EQ(streams, 1);
    EXPECT_EQ(handlerThread, GetParam() ? std::this_thread::get_id() : opener.Id());
}

// A depth of 12 bits is refused while the output is being set up, and the task is left without an
// output file.
TEST_F(EncoderTest, AnInvalidHookDepthFailsTheOutput) {
    const int task = encoder.AddTask(ShortClip());
    TOutputOptions out;
    out.Options = "-f null";
    out.VideoHookBitsPixel = 12;
    EXPECT_LT(encoder.SetOutput(task, "-", &out), 0);
    EXPECT_EQ(encoder.LastError, "Invalid BitsPixel 12");
    EXPECT_TRUE(encoder.Task(task)->output_files.empty());
}

} // namespace
} // namespace rvn::test
