/*
 * Pins down the small helpers the media code shares: splitting a command line, formatting sizes,
 * cutting tokens and paths, asking about files, reading the environment and running calls on the
 * main thread. Most tests compare a table or a few direct calls with exact results. Those that
 * change the current folder or an environment variable undo it at the end, as such state belongs
 * to the whole process.
 */
#include "media/MyUtils.h"

#include <gtest/gtest.h>

#include <atomic>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/DynLib.h"
#include "platform/MainThread.h"
#include "support/TestSupport.h"

namespace rvn {
namespace {

struct SplitCase {
    const char* text;
    std::vector<std::string> args;
};

// GoogleTest finds this by argument-dependent lookup and prints the case with it when a test
// fails. The brackets keep empty and blank texts visible.
void PrintTo(const SplitCase& c, std::ostream* os) {
    *os << '[' << c.text << ']';
}

class SplitArgsTable : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitArgsTable, SplitsByTheCommandLineRules) {
    EXPECT_EQ(SplitArgs(GetParam().text), GetParam().args);
}

// Backslashes are special only before a quote. An even number is halved and the quote then opens
// or closes; an odd number leaves half, rounded down, and a literal quote. So x\\\"y becomes x\"y,
// while the two backslashes in c\\d stay as they are. A pair of quotes gives one empty argument,
// an empty text gives none.
INSTANTIATE_TEST_SUITE_P(
    Cases, SplitArgsTable,
    ::testing::Values(
        SplitCase{"a b\"p q\"r", {"a", "bp qr"}}, SplitCase{R"(\\"x y\\")", {R"(\x y\)"}},
        SplitCase{R"(\"x)", {"\"x"}}, SplitCase{"\"\"", {""}}, SplitCase{"", {}}, SplitCase{" \t ", {}},
        SplitCase{"  -i \t in.mp4  -y ", {"-i", "in.mp4", "-y"}},
        SplitCase{R"(a\b c\\d)", {R"(a\b)", R"(c\\d)"}}, SplitCase{R"(x\\\"y)", {R"(x\"y)"}},
        SplitCase{"trail\\\\", {"trail\\\\"}}, SplitCase{"\"unclosed quote", {"unclosed quote"}},
        // Two quotes inside quotes: literal only when they end the text.
        SplitCase{"\"a\"\"", {"a\""}}, SplitCase{"\"a\"\"b c\"", {"ab c"}}, SplitCase{"\"a\"\" b\"", {"a b"}},
        SplitCase{"\"\"\"", {"\""}},
        SplitCase{"-metadata \"comment=made by \\\"us\\\"\"", {"-metadata", "comment=made by \"us\""}},
        SplitCase{"\xC3\xA9t\xC3\xA9 \"\xE6\x97\xA5 x\"", {"\xC3\xA9t\xC3\xA9", "\xE6\x97\xA5 x"}}));

TEST(FormatFileSizeText, UnitBoundaries) {
    // A unit changes only above its limit: 1024 is still "1024 Byte", and 1025 / 1024 = 1.0009...
    // becomes "1.00 KB". The LL suffix is needed because 5 * 1073741824 doesn't fit a 32-bit int.
    const std::pair<int64_t, const char*> cases[] = {
        {0, "0 Byte"},
        {1024, "1024 Byte"},
        {1025, "1.00 KB"},
        {1536, "1.50 KB"},
        {1048576, "1024.00 KB"},
        {1048577, "1.00 MB"},
        {1073741824, "1024.00 MB"},
        {1073741825, "1.00 GB"},
        {5LL * 1073741824 + 536870912, "5.50 GB"},
        {-5, "-5 Byte"},
    };
    for (const auto& [size, text] : cases)
        EXPECT_EQ(FormatFileSizeText(size), text) << size;
}

TEST(FormatFileSizeText, IgnoresTheNumericLocale) {
    const test::ScopedGermanLocale german(LC_NUMERIC);
    // The machine may not have a German locale installed. Without it the check would prove
    // nothing, as no decimal comma could turn up in the text.
    if (!german.Active()) GTEST_SKIP() << german.Unavailable;
    EXPECT_EQ(FormatFileSizeText(1536), "1.50 KB");
}

// With true as the last argument the token and the separator behind it are removed from the
// string; with false the string stays as it is. When the separator isn't found, or is empty, the
// whole string is the token and nothing remains.
TEST(FetchToken, TakesTheTextBeforeTheSeparator) {
    std::string s = "key=value=more";
    EXPECT_EQ(FetchToken(s, "=", false), "key");
    EXPECT_EQ(s, "key=value=more");
    EXPECT_EQ(FetchToken(s, "=", true), "key");
    EXPECT_EQ(s, "value=more");
    EXPECT_EQ(FetchToken(s, "==", true), "value=more");
    EXPECT_EQ(s, "");
    s = "a, b";
    EXPECT_EQ(FetchToken(s, ", ", true), "a");
    EXPECT_EQ(s, "b");
    s = "whole";
    EXPECT_EQ(FetchToken(s, "", true), "whole");
    EXPECT_EQ(s, "");
}

// ExtractFilePath keeps the final slash, so path and name joined give the input again. A colon
// separates nothing: "c:d.mp4" is a file name as a whole.
TEST(PathHelpers, SplitAndJoinOnSlash) {
    EXPECT_EQ(IncludeTrailingPathDelimiter("/tmp"), "/tmp/");
    EXPECT_EQ(IncludeTrailingPathDelimiter("/tmp/"), "/tmp/");
    EXPECT_EQ(ExtractFilePath("/a/b/c.mp4"), "/a/b/");
    EXPECT_EQ(ExtractFilePath("c.mp4"), "");
    EXPECT_EQ(ExtractFileName("/a/b/c.mp4"), "c.mp4");
    EXPECT_EQ(ExtractFileName("c:d.mp4"), "c:d.mp4");
    EXPECT_EQ(ExtractFileName("/a/b/"), "");
    EXPECT_EQ(StrLen("abc"), 3u);
    EXPECT_EQ(StrLen(nullptr), 0u);
}

class FileHelpers : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = test::MakeTempDir();
        file = dir + "/clip.bin";
        std::ofstream(file) << std::string(3000, 'x');
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string dir, file;
};

// A folder counts as no file: its size is -1, as for a missing name, and FileExists denies it.
TEST_F(FileHelpers, SizesAndExistence) {
    EXPECT_EQ(FileSizeByName(file), 3000);
    EXPECT_EQ(FileSizeByName(dir), -1);
    EXPECT_EQ(FileSizeByName(dir + "/missing"), -1);
    EXPECT_TRUE(FileExists(file));
    EXPECT_FALSE(FileExists(dir));
    EXPECT_FALSE(FileExists(dir + "/missing"));
}

TEST_F(FileHelpers, CurrentFolderAndExpansion) {
    const std::string saved = GetCurrentDir();
    ASSERT_TRUE(SetCurrentDir(dir));
    // The system reports the current folder with symbolic links resolved, so the expected path has
    // to be made canonical too.
    EXPECT_EQ(std::filesystem::path(GetCurrentDir()), std::filesystem::canonical(dir));
    // No folder "sub" exists here, so ".." has to be resolved in the text and not on disk.
    EXPECT_EQ(ExpandFileName("sub/../clip.bin"), GetCurrentDir() + "/clip.bin");
    EXPECT_EQ(ExpandFileName("/x/./y/../z"), "/x/z");
    EXPECT_FALSE(SetCurrentDir(dir + "/missing"));
    // The old folder must be current again before TearDown deletes this one, or later tests would
    // run in a folder that is gone.
    ASSERT_TRUE(SetCurrentDir(saved));
}

TEST(Environment, ReadsVariables) {
    ::setenv("RAVELIN_TEST_VARIABLE", std::string(3000, 'v').c_str(), 1);
    EXPECT_EQ(GetEnvironmentVariable("RAVELIN_TEST_VARIABLE"), std::string(3000, 'v'));
    ::unsetenv("RAVELIN_TEST_VARIABLE");
    EXPECT_EQ(GetEnvironmentVariable("RAVELIN_TEST_VARIABLE"), "");
}

TEST(ProcessMessages, RunsCallsQueuedByAWaitingWorker) {
    SetMainThread();
    std::atomic<bool> ran{false}, done{false};
    std::thread worker([&] {
        RunInMainThread([&] { ran = IsMainThread(); });
        done = true;
    });
    // The worker sets done only after RunInMainThread has returned, so the loop goes on until the
    // call was handled. Joining first would leave nobody to run it.
    while (!done)
        ProcessMessages();
    worker.join();
    EXPECT_TRUE(ran);
    // The queue is empty by now, which ProcessMessage reports as false.
    EXPECT_FALSE(ProcessMessage());
}

} // namespace
} // namespace rvn
