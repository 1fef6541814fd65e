#include "platform/HiddenFile.h"

#include "platform/Exception.h"
#include "support/TestSupport.h"
#include "support/UnwritableFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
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

// Whether another open file description can lock the file: not while its
// owner holds it.
bool LockableElsewhere(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    const bool locked = fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
    if (fd >= 0) ::close(fd);
    return locked;
}

// Beside the file, hidden, of its extension and a new name each time, with
// the mode the umask gives a new file.
TEST_F(HiddenFileTest, IsMadeBesideTheFileWithItsExtensionAndANewFilesMode) {
    const mode_t saved = ::umask(027);
    const THiddenFile first(dir_ + "/result.mp4");
    const THiddenFile second(dir_ + "/result.mp4");
    ::umask(saved);
    EXPECT_NE(first.Path(), second.Path());
    for (const fs::path path : {first.Path(), second.Path()}) {
        EXPECT_EQ(path.parent_path(), fs::path(dir_));
        EXPECT_TRUE(path.filename().string().starts_with(".ravelin-")) << path;
        EXPECT_EQ(path.extension(), ".mp4");
        EXPECT_EQ(fs::file_size(path), 0u);
        EXPECT_EQ(fs::status(path).permissions(), fs::perms(0640)) << path;
    }
    try {
        const THiddenFile missing(dir_ + "/missing/result.mp4");
        ADD_FAILURE() << "no folder, no file";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), std::strerror(ENOENT));
    }
}

TEST_F(HiddenFileTest, MadeHiddenBesideTheResultHeldAndGoneWithTheObject) {
    std::string path;
    {
        const THiddenFile hidden(dir_ + "/rvn_clip.mp4");
        path = hidden.Path();
        EXPECT_EQ(fs::path(path).parent_path(), fs::path(dir_));
        EXPECT_TRUE(std::regex_match(fs::path(path).filename().string(),
                                     std::regex(R"(\.ravelin-[A-Za-z0-9]{8}\.mp4)")))
            << path;
        EXPECT_EQ(fs::file_size(path), 0u);
        EXPECT_FALSE(LockableElsewhere(path)) << "held while its owner goes on";
    }
    EXPECT_FALSE(fs::exists(path)) << "not kept";
}

TEST_F(HiddenFileTest, KeptFileStaysUnderItsNewNameAndIsNoLongerHeld) {
    THiddenFile hidden(dir_ + "/rvn_clip.mkv");
    std::ofstream(hidden.Path()) << "converted";
    fs::rename(hidden.Path(), dir_ + "/rvn_clip.mkv");
    hidden.Keep();
    EXPECT_TRUE(LockableElsewhere(dir_ + "/rvn_clip.mkv"));
    EXPECT_EQ(test::FileNamesIn(dir_), std::set<std::string>{"rvn_clip.mkv"});
}

// A folder that refuses new files (also to root) gives the system's reason.
TEST_F(HiddenFileTest, FolderThatRefusesItSaysWhy) {
    const test::TUnwritableFolder unwritable(dir_);
    ASSERT_TRUE(unwritable.Refuses());
    try {
        const THiddenFile hidden(dir_ + "/rvn_clip.mp4");
        FAIL() << "made " << hidden.Path();
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), std::strerror(EACCES));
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

// Only the hidden files that nobody holds go; names that only look alike,
// folders, links and the files of an owner still going stay.
TEST_F(HiddenFileTest, StaleHiddenFilesGoAndOthersStay) {
    const THiddenFile held(dir_ + "/rvn_held.mp4");
    for (const char* name :
         {".ravelin-abcDEF12.mp4", ".ravelin-0000aaaa", ".ravelin-short.mp4", ".ravelin-abcdefghi.mp4",
          ".ravelin-abc_efgh.mp4", "ravelin-abcdefgh.mp4", "target"})
        std::ofstream(dir_ + "/" + name) << "x";
    fs::create_directory(dir_ + "/.ravelin-folder12.mp4");
    fs::create_symlink(dir_ + "/target", dir_ + "/.ravelin-symlink1.mp4");
    RemoveStaleHiddenFiles(dir_);
    EXPECT_EQ(
        test::FileNamesIn(dir_),
        (std::set<std::string>{fs::path(held.Path()).filename(), ".ravelin-short.mp4",
                               ".ravelin-abcdefghi.mp4", ".ravelin-abc_efgh.mp4", "ravelin-abcdefgh.mp4",
                               "target", ".ravelin-folder12.mp4", ".ravelin-symlink1.mp4"}));
    EXPECT_EQ(test::ReadWholeFile(dir_ + "/target"), "x");
}

// A replacement being written is held as a result is: a sweep of its folder
// (another process's) leaves it, and it still replaces its target.
TEST_F(HiddenFileTest, AReplacementInProgressOutlivesASweepOfItsFolder) {
    const std::string target = dir_ + "/result.mkv";
    std::ofstream(target) << "old";
    TReplacementFile replacement(target);
    std::ofstream(replacement.Path()) << "new";
    RemoveStaleHiddenFiles(dir_);
    EXPECT_EQ(test::FileNamesIn(dir_),
              (std::set<std::string>{"result.mkv", fs::path(replacement.Path()).filename()}));
    replacement.Replace();
    EXPECT_EQ(test::ReadWholeFile(target), "new");
    EXPECT_EQ(test::FileNamesIn(dir_), std::set<std::string>{"result.mkv"});
}

} // namespace
} // namespace rvn
