/*
 * Checks the temporary file that a conversion writes into before its result gets the final name.
 * The file is made hidden in the result's own folder and stays locked while its object lives; the
 * destructor deletes it unless Keep was called. The clean-up of leftovers relies on the same lock
 * to tell an abandoned file from one in use, so the tests probe the lock as well as the folder
 * listing.
 */
#include "engine/ResultTempFile.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

#include "engine/EngineTestSupport.h"
#include "platform/Exception.h"

namespace rvn {
namespace {

namespace fs = std::filesystem;

class ResultTempFileTest : public test::TestFolder {
  protected:
    std::set<std::string> Names() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir))
            names.insert(entry.path().filename().string());
        return names;
    }
};

// Whether another open file description can lock the file: not while a run holds it.
bool LockableElsewhere(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    // Zero filling makes the range start at 0 with length 0, which means the whole file, and sets
    // l_pid to 0, which F_OFD_SETLK demands.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    // An OFD lock belongs to the open file description, so this second open conflicts even inside
    // one process, where two classic F_SETLK locks never would.
    const bool locked = fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
    if (fd >= 0) ::close(fd);
    return locked;
}

TEST_F(ResultTempFileTest, MadeHiddenBesideTheResultHeldAndGoneWithTheObject) {
    std::string path;
    {
        const TResultTempFile temp(dir + "/rvn_clip.mp4");
        path = temp.Path();
        EXPECT_EQ(fs::path(path).parent_path(), fs::path(dir));
        EXPECT_TRUE(std::regex_match(fs::path(path).filename().string(),
                                     std::regex(R"(\.ravelin-[A-Za-z0-9]{8}\.mp4)")))
            << path;
        EXPECT_EQ(fs::file_size(path), 0u);
        EXPECT_FALSE(LockableElsewhere(path)) << "held while its run goes";
    }
    EXPECT_FALSE(fs::exists(path)) << "not kept";
}

TEST_F(ResultTempFileTest, KeptFileStaysUnderItsNewNameAndIsNoLongerHeld) {
    TResultTempFile temp(dir + "/rvn_clip.mkv");
    std::ofstream(temp.Path()) << "converted";
    // Renamed while still locked: once Keep frees the lock, a file under its hidden name would
    // count as stale.
    fs::rename(temp.Path(), dir + "/rvn_clip.mkv");
    temp.Keep();
    EXPECT_TRUE(LockableElsewhere(dir + "/rvn_clip.mkv"));
    EXPECT_EQ(Names(), std::set<std::string>{"rvn_clip.mkv"});
}

TEST_F(ResultTempFileTest, FolderThatRefusesItSaysWhy) {
    try {
        const TResultTempFile temp(dir + "/missing/rvn_clip.mp4");
        FAIL() << "made " << temp.Path();
    } catch (const Exception& e) {
        // The text names the result the user asked for, not the hidden name.
        EXPECT_EQ(std::string(e.what()), "Cannot save the resulting file " + dir +
                                             "/missing/rvn_clip.mp4: " + std::strerror(ENOENT));
    }
}

// Only the hidden files that nobody holds go; names that only look alike,
// folders, links and the files of a run still going stay.
TEST_F(ResultTempFileTest, StaleHiddenFilesGoAndOthersStay) {
    const TResultTempFile held(dir + "/rvn_held.mp4");
    // Only the first two match: a dot, the prefix and exactly eight letters or digits, with or
    // without an extension.
    for (const char* name :
         {".ravelin-abcDEF12.mp4", ".ravelin-0000aaaa", ".ravelin-short.mp4", ".ravelin-abcdefghi.mp4",
          ".ravelin-abc_efgh.mp4", "ravelin-abcdefgh.mp4", "target"})
        std::ofstream(dir + "/" + name) << "x";
    // Folder and link both carry a matching eight-character name, so only their type spares them.
    fs::create_directory(dir + "/.ravelin-folder12.mp4");
    fs::create_symlink(dir + "/target", dir + "/.ravelin-symlink1.mp4");
    RemoveStaleTempFiles(dir);
    EXPECT_EQ(Names(), (std::set<std::string>{fs::path(held.Path()).filename(), ".ravelin-short.mp4",
                                              ".ravelin-abcdefghi.mp4", ".ravelin-abc_efgh.mp4",
                                              "ravelin-abcdefgh.mp4", "target", ".ravelin-folder12.mp4",
                                              ".ravelin-symlink1.mp4"}));
    EXPECT_EQ(test::ReadWholeFile(dir + "/target"), "x");
}

} // namespace
} // namespace rvn
