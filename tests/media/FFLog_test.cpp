/*
 * Sends lines into the logger by its two ways in, LogText and LogFmt for components and
 * AVLogCallback for the library, and compares what the OnLog handler and the log file receive. By
 * default the handler runs on the main thread: a worker's line is queued until that thread pumps
 * or logs something itself, whereas the file is written by the logging thread. With
 * TriggerEventInMainThread off, the logging thread calls the handler directly. The repeat state
 * and the log file settings belong to the process, so the fixture clears them after its tests.
 */
#include "media/FFLog.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "media/AVUtilStubs.h"
#include "platform/Exception.h"
#include "platform/MainThread.h"
#include "platform/Sync.h"
#include "platform/Text.h"
#include "support/TestSupport.h"

namespace rvn {
namespace {

// Calls the library callback as avutil would, with a va_list.
void LibraryLog(void* context, int level, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
// AVLogCallback takes a va_list, so the variable arguments are packed here. The format attribute
// on the declaration lets the compiler check each caller's arguments against the format.
void LibraryLog(void* context, int level, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    AVLogCallback(context, level, fmt, args);
    va_end(args);
}

// A logging context of our own, shaped as avutil expects: its class first,
// and a parent pointer where the class says.
struct FakeContext {
    const AVClass* avClass;
    // Found through the byte offset in the class, not by name. It may be null, which means that
    // this context has no parent.
    void* parent;
};

// The context is known only as an address. Its first member is the class pointer, so the address
// is read as a pointer to that pointer.
const char* ContextName(void* context) {
    return (*static_cast<const AVClass* const*>(context))->class_name;
}

// Fields not set here are zero, so the optional callbacks are null. An offset of 0 means no
// parent, which is unambiguous because the class pointer sits there. Contexts keep the address of
// the returned class, so the caller has to hold it in a variable that outlives them.
AVClass MakeClass(const char* name, int parentOffset) {
    AVClass avClass{};
    avClass.class_name = name;
    avClass.item_name = ContextName;
    avClass.version = LIBAVUTIL_VERSION_INT;
    avClass.parent_log_context_offset = parentOffset;
    return avClass;
}

// "hh:nn:ss zzz [XXXXXXXX] Level: text" and the carriage return (the line feed
// is gone): 0 stands for a digit, X for an upper-case hexadecimal digit.
bool IsLogFileLine(const std::string& line) {
    const std::string shape = "00:00:00 000 [XXXXXXXX] ";
    // At least one character has to follow the prefix, which also keeps the indexing below in
    // range. getline has taken the line feed, so the carriage return is last.
    if (line.size() <= shape.size() || line.back() != '\r') return false;
    for (size_t i = 0; i < shape.size(); ++i) {
        const char c = line[i];
        const bool digit = c >= '0' && c <= '9';
        const bool fits = shape[i] == '0'   ? digit
                          : shape[i] == 'X' ? digit || (c >= 'A' && c <= 'F')
                                            : c == shape[i];
        if (!fits) return false;
    }
    // The search starts behind the prefix and stops at the first match, so colons in the time or
    // in the text do no harm. For "... [0000ABCD] Warning: text" the part cut out is "Warning".
    const size_t colon = line.find(": ", shape.size());
    if (colon == std::string::npos) return false;
    const std::string level = line.substr(shape.size(), colon - shape.size());
    // Counts through the enum, which therefore has to run without gaps from 0 to llDebug.
    for (int l = 0; l <= static_cast<int>(TLogLevel::llDebug); ++l)
        if (level == LogLevelName(static_cast<TLogLevel>(l))) return true;
    return false;
}

// Tests the checker itself, since one that accepts too much would let the log file tests pass.
// Each bad line differs from the good one in a single point: lower-case digits, a dot before the
// milliseconds, a short thread id, an unknown level name, and no carriage return.
TEST(LogFileLineCheck, TellsGoodLinesFromBadOnes) {
    EXPECT_TRUE(IsLogFileLine("09:05:59 007 [0000ABCD] Warning: text\r"));
    EXPECT_FALSE(IsLogFileLine("09:05:59 007 [0000abcd] Warning: text\r"));
    EXPECT_FALSE(IsLogFileLine("09:05:59.007 [0000ABCD] Warning: text\r"));
    EXPECT_FALSE(IsLogFileLine("09:05:59 007 [ABCD] Warning: text\r"));
    EXPECT_FALSE(IsLogFileLine("09:05:59 007 [0000ABCD] Warn: text\r"));
    EXPECT_FALSE(IsLogFileLine("09:05:59 007 [0000ABCD] Warning: text"));
}

// One call of the handler. The text is a copy, so it stays valid after the handler has returned.
struct Received {
    const void* sender;
    int threadId;
    TLogLevel level;
    std::string text;
    // Taken inside the handler, so it tells which thread ran it; threadId tells which one logged
    // the line.
    bool onMainThread;
};

// The member logger registers itself as the one FFLogger() returns, so a test here cannot make
// another.
class Logger : public ::testing::Test {
  protected:
    void SetUp() override {
        // Queuing depends on which thread counts as the main one, so the test's own thread is
        // named first.
        SetMainThread();
        // The lowest threshold, so that no line is lost to the level unless a test raises it.
        logger.SetLogLevel(TLogLevel::llDebug);
        logger.SetLogFlags(AV_LOG_SKIP_REPEATED);
    }

    void TearDown() override {
        // The file goes first, so that the closing line below is not written to it and the folder
        // can be deleted.
        logger.SetLogToFile(false);
        logger.SetLogFile("");
        // The repeat state is process-wide: end it with a line of its own.
        logger.SetOnLog([](const void*, int, TLogLevel, const std::string&) {});
        logger.SetTriggerEventInMainThread(true);
        // This differs from what the tests log, so it ends a pending repeat. It is an error line
        // because it has to pass the llError threshold that a test may have left. It also needs
        // the empty handler set above: with neither handler nor file, lines are dropped before
        // folding.
        LibraryLog(nullptr, AV_LOG_ERROR, "end of test\n");
        logger.SetLogLevel(TLogLevel::llInfo);
        if (!dir.empty()) std::filesystem::remove_all(dir);
    }

    void Collect() {
        logger.SetOnLog([this](const void* sender, int threadId, TLogLevel level, const std::string& msg) {
            // With TriggerEventInMainThread off, the handler runs on whichever thread logs.
            std::lock_guard guard(lock);
            received.push_back({sender, threadId, level, msg, IsMainThread()});
        });
    }

    std::vector<std::string> Texts() {
        std::lock_guard guard(lock);
        std::vector<std::string> texts;
        for (const auto& r : received)
            texts.push_back(r.text);
        return texts;
    }

    // Makes the folder on first use and gives the same path afterwards. The file itself is not
    // created, so a test can check that the logger did not create it either.
    std::string LogFilePath() {
        if (dir.empty()) dir = test::MakeTempDir();
        return dir + "/ravelin.log";
    }

    // Reads the file while the logger may still have it open, so a line has to be written out by
    // the time its log call returns. The carriage returns stay at the ends of the lines.
    std::vector<std::string> LogFileLines() {
        std::ifstream in(LogFilePath(), std::ios::binary);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    // Declared first and so destroyed last, after the lock and the list that the collecting
    // handler uses. That is why TearDown replaces the handler.
    TFFLogger logger;
    std::mutex lock;
    std::vector<Received> received;
    std::string dir;
};

TEST(LogLevels, MapToAndFromFFmpegLevels) {
    const std::pair<TLogLevel, int> toAV[] = {
        {TLogLevel::llQuiet, -8},   {TLogLevel::llPanic, 0},    {TLogLevel::llFatal, 8},
        {TLogLevel::llError, 16},   {TLogLevel::llWarning, 24}, {TLogLevel::llInfo, 32},
        {TLogLevel::llVerbose, 40}, {TLogLevel::llDebug, 48},
    };
    // The eight exact values have to convert both ways without loss.
    for (const auto& [level, av] : toAV) {
        EXPECT_EQ(LogLevelToAV(level), av);
        EXPECT_EQ(AVToLogLevel(av), level) << av;
    }
    // A value between two levels belongs to the lower number: 7 is still panic (0) and 15 still
    // fatal (8). Values below 0 are quiet, and those above 48 are debug.
    const std::pair<int, TLogLevel> fromAV[] = {
        {-1, TLogLevel::llQuiet},           {7, TLogLevel::llPanic},    {15, TLogLevel::llFatal},
        {AV_LOG_TRACE, TLogLevel::llDebug}, {1000, TLogLevel::llDebug},
    };
    for (const auto& [av, level] : fromAV)
        EXPECT_EQ(AVToLogLevel(av), level) << av;
}

// The log file writes a level's name; option values (-loglevel, ravelin-play's
// --loglevel) name it in lower case and nothing else.
TEST(LogLevels, NamesInTheLogAndInOptions) {
    const std::pair<TLogLevel, std::string> names[] = {
        {TLogLevel::llQuiet, "Quiet"},     {TLogLevel::llPanic, "Panic"},     {TLogLevel::llFatal, "Fatal"},
        {TLogLevel::llError, "Error"},     {TLogLevel::llWarning, "Warning"}, {TLogLevel::llInfo, "Info"},
        {TLogLevel::llVerbose, "Verbose"}, {TLogLevel::llDebug, "Debug"},
    };
    for (const auto& [level, name] : names) {
        EXPECT_EQ(LogLevelName(level), name);
        const std::string optionName = LowerAscii(name);
        EXPECT_EQ(LogLevelOptionName(level), optionName);
        EXPECT_EQ(LogLevelOfOptionName(optionName), level) << optionName;
        // The lookup is case-sensitive: "warning" is found, "Warning" is not.
        EXPECT_EQ(LogLevelOfOptionName(name), std::nullopt) << name;
    }
    // Blanks are not trimmed, numbers are not accepted, and the library's trace level has no
    // counterpart here.
    for (const char* other : {"", "trace", "info ", "32"})
        EXPECT_EQ(LogLevelOfOptionName(other), std::nullopt) << other;
}

// The same line is sent repeats times and then a different one; expected is what the handler gets
// in total.
struct FoldCase {
    int flags;
    int repeats;
    std::vector<std::string> expected;
};

// Found by GoogleTest through the argument's type, so a failing case shows its numbers instead of
// raw bytes.
void PrintTo(const FoldCase& c, std::ostream* os) {
    *os << "flags " << c.flags << ", " << c.repeats << " times";
}

class Folding : public Logger, public ::testing::WithParamInterface<FoldCase> {};

TEST_P(Folding, RepeatedLibraryLinesAreHeldAndCounted) {
    Collect();
    logger.SetLogFlags(GetParam().flags);
    for (int i = 0; i < GetParam().repeats; ++i)
        LibraryLog(nullptr, AV_LOG_INFO, "  same %s\n", "line");
    // Held repeats come out only when a different line arrives, so the test has to end with one.
    LibraryLog(nullptr, AV_LOG_INFO, "other line\n");
    EXPECT_EQ(Texts(), GetParam().expected);
}

// With flag 1 the first line is shown at once and later ones are held. One held line leaves no
// trace, two come out as a single plain line, and four (five sent) as "repeated 4 times". The
// released line has lost its leading blanks. With flags 0 nothing is held and the blanks stay.
INSTANTIATE_TEST_SUITE_P(
    Cases, Folding,
    ::testing::Values(FoldCase{1, 1, {"  same line", "other line"}},
                      FoldCase{1, 2, {"  same line", "other line"}},
                      FoldCase{1, 3, {"  same line", "same line", "other line"}},
                      FoldCase{1, 5, {"  same line", "same line (repeated 4 times)", "other line"}},
                      FoldCase{0, 3, {"  same line", "  same line", "  same line", "other line"}}));

TEST_F(Logger, FoldingComparesTheWholePrefixedLine) {
    Collect();
    const AVClass avClass = MakeClass("ctx", 0);
    // Both share one class and differ only in their address, which is part of the prefix.
    FakeContext first{&avClass, nullptr}, second{&avClass, nullptr};
    for (int i = 0; i < 3; ++i)
        LibraryLog(&first, AV_LOG_INFO, "frame\n");
    LibraryLog(&second, AV_LOG_INFO, "frame\n");
    const std::string firstPrefix = StrFmt("[ctx @ %p] ", static_cast<void*>(&first));
    const std::string secondPrefix = StrFmt("[ctx @ %p] ", static_cast<void*>(&second));
    // Of the first context's three lines one is shown and two are held, then released as one. The
    // second context's line has the same text but another prefix, so it ends the run instead of
    // adding to it.
    EXPECT_EQ(Texts(), (std::vector<std::string>{firstPrefix + "frame", firstPrefix + "frame",
                                                 secondPrefix + "frame"}));
}

TEST_F(Logger, LibraryLinesCarryTheContextAndItsParent) {
    Collect();
    const AVClass parentClass = MakeClass("demuxer", 0);
    // The offset tells the library where in the context to find the parent pointer.
    const AVClass childClass = MakeClass("decoder", offsetof(FakeContext, parent));
    FakeContext parent{&parentClass, nullptr};
    FakeContext child{&childClass, &parent};
    // Its class names a parent field, but the pointer in it is null, so only its own prefix may
    // appear.
    FakeContext orphan{&childClass, nullptr};
    LibraryLog(&child, AV_LOG_WARNING, "bad %d\n", 7);
    LibraryLog(&orphan, AV_LOG_WARNING, "alone\n");
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].text, StrFmt("[demuxer @ %p] [decoder @ %p] bad 7", static_cast<void*>(&parent),
                                       static_cast<void*>(&child)));
    EXPECT_EQ(received[1].text, StrFmt("[decoder @ %p] alone", static_cast<void*>(&orphan)));
    // For library lines the sender is the logger, not the context; the context shows only in the
    // text.
    EXPECT_EQ(received[0].sender, &logger);
    EXPECT_EQ(received[0].level, TLogLevel::llWarning);
    EXPECT_EQ(received[0].threadId, static_cast<int>(::gettid()));
}

TEST_F(Logger, PartialLinesWaitPerThread) {
    Collect();
    const AVClass avClass = MakeClass("enc", 0);
    FakeContext context{&avClass, nullptr};
    // The two events force the order: half a line from the worker, a whole line from the main
    // thread, then the rest. With one buffer for both threads, "main line" would be glued to
    // "first half, ".
    TEvent firstHalfLogged, otherThreadLogged;
    std::thread worker([&] {
        LibraryLog(&context, AV_LOG_INFO, "first half, ");
        firstHalfLogged.SetEvent();
        otherThreadLogged.WaitFor();
        LibraryLog(&context, AV_LOG_INFO, "second half\n");
    });
    firstHalfLogged.WaitFor();
    LibraryLog(&context, AV_LOG_INFO, "main line\n");
    otherThreadLogged.SetEvent();
    worker.join();
    // The worker's line was queued and reaches the handler only here.
    CheckSynchronize();
    const std::string prefix = StrFmt("[enc @ %p] ", static_cast<void*>(&context));
    // The joined line carries one prefix: the second half continues a line and gets none.
    EXPECT_EQ(Texts(), (std::vector<std::string>{prefix + "main line", prefix + "first half, second half"}));
}

TEST_F(Logger, OneMessageWithTwoLineFeedsGivesTwoLines) {
    Collect();
    // Lines end at a line feed and not at the end of a message, so one call of the callback gives
    // two calls of the handler.
    LibraryLog(nullptr, AV_LOG_INFO, "a\nb\n");
    EXPECT_EQ(Texts(), (std::vector<std::string>{"a", "b"}));
}

TEST_F(Logger, LongMessagesAreNeverCut) {
    Collect();
    // Far longer than a fixed line buffer would be. The numbers behind each long string show that
    // the tail is kept and that the arguments are still read in step, which a va_list used twice
    // without copying would break.
    const std::string big(10000, 'x');
    LibraryLog(nullptr, AV_LOG_INFO, "%s|%d|%s|%d\n", big.c_str(), 12345, big.c_str(), 678);
    logger.LogFmt(nullptr, TLogLevel::llInfo, "%s|%d|%s", big.c_str(), 42, big.c_str());
    EXPECT_EQ(Texts(), (std::vector<std::string>{big + "|12345|" + big + "|678", big + "|42|" + big}));
}

TEST_F(Logger, LevelFiltersComponentAndLibraryLines) {
    Collect();
    logger.SetLogLevel(TLogLevel::llError);
    logger.LogText(nullptr, TLogLevel::llWarning, "component warning");
    logger.LogText(nullptr, TLogLevel::llError, "component error");
    LibraryLog(nullptr, AV_LOG_WARNING, "library warning\n");
    LibraryLog(nullptr, AV_LOG_ERROR, "library error\n");
    // AV_LOG_C puts a colour above the low eight bits: 134 << 8 is 34304, so this level arrives as
    // 34328. Only the low byte, 24, may be compared; otherwise the coloured error below, 34320,
    // would count as debug and be dropped.
    LibraryLog(nullptr, AV_LOG_WARNING | AV_LOG_C(134), "coloured warning\n");
    LibraryLog(nullptr, AV_LOG_ERROR | AV_LOG_C(134), "coloured error\n");
    EXPECT_EQ(Texts(), (std::vector<std::string>{"component error", "library error", "coloured error"}));
    EXPECT_EQ(received.back().level, TLogLevel::llError);
}

TEST_F(Logger, InactiveOrUnassignedLoggerDeliversNothing) {
    logger.SetLogFile(LogFilePath());
    logger.SetLogToFile(true);
    Collect();
    // A file and a handler are both set here, so only the inactive state can hold the lines back.
    logger.SetActive(false);
    logger.LogText(nullptr, TLogLevel::llError, "inactive");
    LibraryLog(nullptr, AV_LOG_ERROR, "inactive\n");
    logger.SetActive(true);
    // Without the file and the handler an active logger has nowhere to deliver to.
    logger.SetLogToFile(false);
    logger.SetOnLog({});
    // Unassigned: lines are dropped before folding, so three of them leave no trace.
    for (int i = 0; i < 3; ++i)
        LibraryLog(nullptr, AV_LOG_ERROR, "unassigned\n");
    logger.LogText(nullptr, TLogLevel::llError, "unassigned");
    Collect();
    LibraryLog(nullptr, AV_LOG_ERROR, "assigned\n");
    // Had the three lines been counted, the next different line would have released "unassigned"
    // ahead of "assigned".
    EXPECT_EQ(Texts(), std::vector<std::string>{"assigned"});
    // Also shows that the file is opened for the first line written, not when its name is set.
    EXPECT_FALSE(std::filesystem::exists(LogFilePath()));
}

TEST_F(Logger, LogFileLinesFollowTheLineFormat) {
    logger.SetLogFile(LogFilePath());
    logger.SetLogToFile(true);
    logger.LogText(nullptr, TLogLevel::llWarning, "from the component");
    LibraryLog(nullptr, AV_LOG_ERROR, "from the library\n");
    // No pumping follows, so the line can be in the file only because the worker wrote it itself.
    std::thread([&] { logger.LogText(nullptr, TLogLevel::llDebug, "from a worker"); }).join();
    const std::vector<std::string> lines = LogFileLines();
    ASSERT_EQ(lines.size(), 3u);
    for (const auto& line : lines)
        EXPECT_TRUE(IsLogFileLine(line)) << line;
    // The thread id is padded to eight upper-case hexadecimal digits: 43981 would be written as
    // 0000ABCD.
    EXPECT_NE(
        lines[0].find(StrFmt("[%.8X] Warning: from the component\r", static_cast<unsigned>(::gettid()))),
        std::string::npos);
    EXPECT_NE(lines[1].find("] Error: from the library\r"), std::string::npos);
}

TEST_F(Logger, LogFileIsAppendedToAndReopenedAfterAChange) {
    std::ofstream(LogFilePath()) << "kept\r\n";
    logger.SetLogFile(LogFilePath());
    logger.SetLogToFile(true);
    logger.LogText(nullptr, TLogLevel::llInfo, "one");
    // Setting the name, even the same one, closes the file, and the next line opens it again.
    // Opening has to append, or "one" and "kept" would be lost.
    logger.SetLogFile(LogFilePath());
    logger.LogText(nullptr, TLogLevel::llInfo, "two");
    const std::vector<std::string> lines = LogFileLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "kept\r");
    EXPECT_NE(lines[1].find("Info: one\r"), std::string::npos);
    EXPECT_NE(lines[2].find("Info: two\r"), std::string::npos);
}

TEST_F(Logger, AFailingLogFileRaisesToTheCallerButNotIntoTheLibrary) {
    // The folders in this path do not exist, so opening the file fails.
    logger.SetLogFile(LogFilePath() + "/missing-folder/ravelin.log");
    logger.SetLogToFile(true);
    Collect();
    EXPECT_THROW(logger.LogText(nullptr, TLogLevel::llError, "component"), Exception);
    ::testing::internal::CaptureStderr();
    // An exception must not travel through the library's C code, so the callback catches it and
    // reports it on stderr.
    EXPECT_NO_THROW(LibraryLog(nullptr, AV_LOG_ERROR, "library\n"));
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("Cannot open log file"), std::string::npos);
    // The handler still received both lines: a failing file does not keep a line from it.
    EXPECT_EQ(Texts(), (std::vector<std::string>{"component", "library"}));
}

TEST_F(Logger, WorkersNeverWaitAndEachThreadKeepsItsOrder) {
    Collect();
    logger.SetLogFile(LogFilePath());
    logger.SetLogToFile(true);
    constexpr int kThreads = 8, kLines = 200;
    std::vector<std::thread> workers;
    // Sized before the threads start, so each writes its own element and nothing moves. The ids
    // are read only after the joins.
    std::vector<int> ids(kThreads);
    for (int t = 0; t < kThreads; ++t)
        workers.emplace_back([&, t] {
            ids[t] = static_cast<int>(::gettid());
            for (int n = 0; n < kLines; ++n) {
                // Alternates between the two ways in, so the order is checked across both. Each
                // text differs from the one before it, so folding has nothing to hold.
                if (n % 2)
                    LibraryLog(nullptr, AV_LOG_INFO, "thread %d line %d\n", t, n);
                else
                    logger.LogFmt(nullptr, TLogLevel::llInfo, "thread %d line %d", t, n);
            }
        });
    // Joined before the main thread pumps: logging never waited for it.
    for (auto& w : workers)
        w.join();
    // No lock is needed once the workers have ended. The list is empty because their lines wait
    // for the main thread.
    EXPECT_TRUE(received.empty());
    EXPECT_TRUE(CheckSynchronize());

    std::map<int, std::vector<std::string>> byThread;
    for (const auto& r : received) {
        EXPECT_TRUE(r.onMainThread);
        byThread[r.threadId].push_back(r.text);
    }
    std::map<int, int> fileLinesByThread;
    for (const auto& line : LogFileLines()) {
        unsigned id = 0;
        char text[64] = {};
        // Time and milliseconds are matched but not stored, so a good line gives 2 conversions:
        // the id and the text. The width of 63 leaves room for the terminating zero in text.
        ASSERT_EQ(std::sscanf(line.c_str(), "%*d:%*d:%*d %*d [%8X] Info: %63[^\r]", &id, text), 2) << line;
        int t = -1, n = -1;
        ASSERT_EQ(std::sscanf(text, "thread %d line %d", &t, &n), 2);
        EXPECT_EQ(static_cast<int>(id), ids[t]);
        // The count of a thread's lines so far is also the number expected next, starting at 0, so
        // a lost line shows as well as a swapped one.
        EXPECT_EQ(n, fileLinesByThread[t]++) << "log file order of thread " << t;
    }
    for (int t = 0; t < kThreads; ++t) {
        const std::vector<std::string>& texts = byThread[ids[t]];
        ASSERT_EQ(texts.size(), static_cast<size_t>(kLines));
        for (int n = 0; n < kLines; ++n)
            EXPECT_EQ(texts[n], StrFmt("thread %d line %d", t, n));
        EXPECT_EQ(fileLinesByThread[t], kLines);
    }
}

TEST_F(Logger, WithoutTriggerEventInMainThreadTheLoggingThreadRunsOnLog) {
    Collect();
    logger.SetTriggerEventInMainThread(false);
    std::thread([&] {
        logger.LogText(nullptr, TLogLevel::llInfo, "component");
        LibraryLog(nullptr, AV_LOG_INFO, "library\n");
    }).join();
    ASSERT_EQ(Texts(), (std::vector<std::string>{"component", "library"}));
    EXPECT_FALSE(received[0].onMainThread);
    EXPECT_FALSE(received[1].onMainThread);
    // False means that nothing was waiting: no line took the way through the queue.
    EXPECT_FALSE(CheckSynchronize());
}

TEST_F(Logger, MainThreadLinesComeAfterTheQueuedOnes) {
    Collect();
    std::thread([&] { logger.LogText(nullptr, TLogLevel::llInfo, "worker"); }).join();
    // Logging on the main thread first delivers what is queued, so the older worker line is not
    // overtaken.
    logger.LogText(nullptr, TLogLevel::llInfo, "main");
    EXPECT_EQ(Texts(), (std::vector<std::string>{"worker", "main"}));
}

TEST_F(Logger, AHandlerThatLogsDoesNotDeadlock) {
    // With true the handler runs while the main thread pumps, with false inside the worker's log
    // call. In both cases it calls back into the logger, so the logger may not hold a lock that
    // those calls need.
    for (const bool inMainThread : {true, false}) {
        logger.SetTriggerEventInMainThread(inMainThread);
        // The handler keeps a reference to this vector; the next pass or TearDown replaces it
        // before it is used again.
        std::vector<std::string> texts;
        logger.SetOnLog([&](const void*, int, TLogLevel, const std::string& msg) {
            texts.push_back(msg);
            // Only the first line makes the handler log, which ends the recursion after one step.
            if (msg == "outer") {
                logger.LogText(nullptr, TLogLevel::llInfo, "from the handler");
                LibraryLog(nullptr, AV_LOG_INFO, "library from the handler\n");
            }
        });
        std::thread([&] { LibraryLog(nullptr, AV_LOG_INFO, "outer\n"); }).join();
        CheckSynchronize();
        EXPECT_EQ(texts, (std::vector<std::string>{"outer", "from the handler", "library from the handler"}))
            << "in main thread: " << inMainThread;
    }
}

TEST_F(Logger, AWorkerWaitingForTheMainThreadWhileItLogsDoesNotDeadlock) {
    Collect();
    std::mutex engineLock;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        std::lock_guard guard(engineLock);
        logger.LogText(nullptr, TLogLevel::llInfo, "worker holds its lock");
        // Blocks until the main thread has run the call. The line logged before it was only
        // queued, so it has to be delivered ahead of the one logged inside the call.
        RunInMainThread([&] { logger.LogText(nullptr, TLogLevel::llInfo, "main runs the worker's call"); });
        done = true;
    });
    // The main thread has to pump here: joining straight away would leave both threads waiting for
    // each other.
    WaitPumping([&] { return done.load(); }, std::chrono::milliseconds(5));
    worker.join();
    CheckSynchronize();
    EXPECT_EQ(Texts(), (std::vector<std::string>{"worker holds its lock", "main runs the worker's call"}));
}

TEST_F(Logger, HandlerExceptionsReachLogTextCallersOnly) {
    logger.SetOnLog([](const void*, int, TLogLevel, const std::string& msg) {
        // Other texts pass, so only the chosen lines fail.
        if (msg == "fail") throw Exception("handler failed");
    });
    EXPECT_THROW(logger.LogText(nullptr, TLogLevel::llInfo, "fail"), Exception);
    ::testing::internal::CaptureStderr();
    EXPECT_NO_THROW(LibraryLog(nullptr, AV_LOG_INFO, "fail\n"));
    // LogText has returned long before the handler runs, so its exception has no caller to go to.
    // Pumping has to report it and carry on.
    std::thread([&] { logger.LogText(nullptr, TLogLevel::llInfo, "fail"); }).join();
    EXPECT_NO_THROW(CheckSynchronize());
    const std::string report = ::testing::internal::GetCapturedStderr();
    // First and last position differ only if the text occurs at least twice, once for the library
    // line and once for the queued one. If it is missing, both are npos and the check fails too.
    EXPECT_NE(report.find("handler failed"), report.rfind("handler failed")) << report;
}

TEST_F(Logger, OnlyOneComponentLoggerAtATime) {
    EXPECT_EQ(&FFLogger(), &logger);
    try {
        // The constructor throws, so no destructor runs, and the registration of the first logger
        // has to remain as it was.
        TFFLogger second;
        FAIL() << "a second logger was made";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Allow creating only one instance of TFFLogger.");
    }
    EXPECT_EQ(&FFLogger(), &logger);
}

// Uses no fixture, because a component logger must not exist when FFLogger() is first called here.
TEST(GlobalLogger, IsMadeOnFirstUseAndStepsAsideForAComponent) {
    TFFLogger& made = FFLogger();
    EXPECT_EQ(&FFLogger(), &made);
    EXPECT_TRUE(made.Active());
    EXPECT_TRUE(made.TriggerEventInMainThread());
    const std::string dir = test::MakeTempDir();
    {
        // Takes over for the length of this block, and its destructor hands back to the global
        // logger. That one does not count as a second component, so nothing is thrown.
        TFFLogger component;
        EXPECT_EQ(&FFLogger(), &component);
        component.SetLogFile(dir + "/ravelin.log");
        component.SetLogToFile(true);
    }
    // The log file settings belong to the process: the global logger takes them up.
    EXPECT_EQ(&FFLogger(), &made);
    FFLogger().LogText(nullptr, TLogLevel::llError, "after the component");
    // The settings would otherwise reach later tests and point into a deleted folder.
    made.SetLogToFile(false);
    made.SetLogFile("");
    std::ifstream in(dir + "/ravelin.log");
    std::string line;
    EXPECT_TRUE(std::getline(in, line));
    EXPECT_NE(line.find("Error: after the component"), std::string::npos);
    std::filesystem::remove_all(dir);
}

TEST_F(Logger, HookAVLogRoutesTheLibrarysMessages) {
    std::string error;
    TModuleHandle avutil = LoadLibraryFromDir("", "libavutil.so.57", error);
    ASSERT_NE(avutil, nullptr) << error;
    // HookAVLog and the av_ calls below go through the bound pointers, so binding has to come
    // first.
    AVUtilStubs::Bind("libavutil.so.57", avutil);
    Collect();
    logger.SetLogLevel(TLogLevel::llWarning);
    logger.HookAVLog();
    // Hooking also passes the logger's level and flags on to the library.
    EXPECT_EQ(av_log_get_level(), AV_LOG_WARNING);
    EXPECT_EQ(av_log_get_flags(), AV_LOG_SKIP_REPEATED);
    const AVClass avClass = MakeClass("probe", 0);
    FakeContext context{&avClass, nullptr};
    av_log(&context, AV_LOG_ERROR, "value %d of %s\n", 3, "four");
    // Info is 32 and the threshold is warning, 24, so this line is left out.
    av_log(&context, AV_LOG_INFO, "too verbose\n");
    // Takes the callback out while the pointers are still bound. Unbinding then comes before
    // FreeLibrary, so no stub is left pointing into unmapped code.
    av_log_set_callback(av_log_default_callback);
    logger.SetLogLevel(TLogLevel::llInfo);
    AVUtilStubs::Unbind();
    FreeLibrary(avutil);
    EXPECT_EQ(Texts(),
              std::vector<std::string>{StrFmt("[probe @ %p] value 3 of four", static_cast<void*>(&context))});
}

} // namespace
} // namespace rvn
