#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/DynLib.h"
#include "support/TestSupport.h"

namespace rvn {
namespace {

const std::string Probe = ExecutableDir() + "ravelin-probe";

TEST(RavelinProbeTest, ListsNineLibrariesLoadedThroughTheLibraryFolder) {
    int code = -1;
    const std::string output = test::RunCommand(test::ShellQuote(Probe) + " --libs 2>&1", &code);
    EXPECT_EQ(code, 0) << output;
    std::istringstream lines(output);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "Library folder: " + ExecutableDir() + "RVNLib");
    int count = 0;
    for (; std::getline(lines, line); ++count) {
        std::istringstream words(line);
        std::string name, state, file;
        words >> name >> state >> file;
        EXPECT_EQ(state, "loaded") << line;
        if (name == "msvcrt")
            EXPECT_TRUE(file.ends_with("/libc.so.6")) << line;
        else
            EXPECT_EQ(file.rfind(ExecutableDir() + "RVNLib/lib", 0), 0u) << line;
    }
    EXPECT_EQ(count, 9) << output;
}

TEST(RavelinProbeTest, FailingLibraryGivesExitStatusOneAndTheError) {
    // A copy of the tool beside a library folder whose avutil is not a library.
    const std::string dir = test::MakeTempDir();
    std::filesystem::copy_file(Probe, dir + "/ravelin-probe");
    std::filesystem::copy(ExecutableDir() + "RVNLib", dir + "/RVNLib",
                          std::filesystem::copy_options::recursive |
                              std::filesystem::copy_options::copy_symlinks);
    std::filesystem::remove(dir + "/RVNLib/libavutil.so.57");
    { std::ofstream(dir + "/RVNLib/libavutil.so.57") << std::string(1024, 'x'); }
    int code = -1;
    const std::string errors =
        test::RunCommand(test::ShellQuote(dir + "/ravelin-probe") + " --libs 2>&1 >/dev/null", &code);
    EXPECT_EQ(code, 1);
    EXPECT_NE(errors.find("Load library " + dir + "/RVNLib/libavutil.so.57 error: "), std::string::npos)
        << errors;
    std::filesystem::remove_all(dir);
}

TEST(RavelinProbeTest, UnknownArgumentsShowTheUsage) {
    int code = -1;
    const std::string output = test::RunCommand(test::ShellQuote(Probe) + " --bogus 2>&1", &code);
    EXPECT_EQ(code, 2);
    EXPECT_NE(output.find("usage: ravelin-probe"), std::string::npos);
}

} // namespace
} // namespace rvn
