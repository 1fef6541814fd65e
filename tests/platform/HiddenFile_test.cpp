#include "platform/HiddenFile.h"

#include "platform/Exception.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

namespace rvn {
namespace {

namespace fs = std::filesystem;

class HiddenFileTest : public ::testing::Test {
  protected:
    void SetUp() override { dir_ = test::MakeTempDir(); }
    void TearDown() override { fs::remove_all(dir_); }
    std::string dir_;
};

// Beside the file, hidden, of its extension and a new name each time, with
// the mode the umask gives a new file.
TEST_F(HiddenFileTest, IsMadeBesideTheFileWithItsExtensionAndANewFilesMode) {
    const mode_t saved = ::umask(027);
    const std::string first = CreateHiddenFileBeside(dir_ + "/result.mp4");
    const std::string second = CreateHiddenFileBeside(dir_ + "/result.mp4");
    ::umask(saved);
    EXPECT_NE(first, second);
    for (const fs::path path : {first, second}) {
        EXPECT_EQ(path.parent_path(), fs::path(dir_));
        EXPECT_TRUE(path.filename().string().starts_with(".ravelin-")) << path;
        EXPECT_EQ(path.extension(), ".mp4");
        EXPECT_EQ(fs::file_size(path), 0u);
        EXPECT_EQ(fs::status(path).permissions(), fs::perms(0640)) << path;
    }
    try {
        CreateHiddenFileBeside(dir_ + "/missing/result.mp4");
        ADD_FAILURE() << "no folder, no file";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), std::strerror(ENOENT));
    }
}

// The target takes the replacement's content only when asked; otherwise, and
// when the rename fails (a folder has taken the target's name), the target
// stays as it was and the replacement goes.
TEST_F(HiddenFileTest, AReplacementTakesTheTargetsPlaceOnlyWhenAsked) {
    const std::string target = dir_ + "/result.mkv";
    std::ofstream(target) << "old";
    {
        TReplacementFile replacement(target);
        std::ofstream(replacement.Path()) << "new";
    }
    EXPECT_EQ(test::ReadWholeFile(target), "old");
    EXPECT_EQ(test::FileNamesIn(dir_), std::set<std::string>{"result.mkv"});
    {
        TReplacementFile replacement(target);
        std::ofstream(replacement.Path()) << "new";
        replacement.Replace();
    }
    EXPECT_EQ(test::ReadWholeFile(target), "new");
    EXPECT_EQ(test::FileNamesIn(dir_), std::set<std::string>{"result.mkv"});

    const std::string folder = dir_ + "/folder.mkv";
    fs::create_directories(folder + "/inside");
    {
        TReplacementFile replacement(folder);
        try {
            replacement.Replace();
            ADD_FAILURE() << "a file replaced a folder";
        } catch (const Exception& e) {
            EXPECT_STREQ(e.what(), std::strerror(EISDIR));
        }
    }
    EXPECT_EQ(test::FileNamesIn(folder), std::set<std::string>{"inside"});
    EXPECT_EQ(test::FileNamesIn(dir_), (std::set<std::string>{"folder.mkv", "result.mkv"}));
}

} // namespace
} // namespace rvn
