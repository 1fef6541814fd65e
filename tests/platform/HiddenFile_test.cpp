#include "platform/HiddenFile.h"

#include "platform/Exception.h"
#include "platform/ReadFileGuard.h"
#include "support/ChildProcess.h"
#include "support/TestSupport.h"
#include "support/UnwritableFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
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

struct TRights {
    uid_t owner;
    gid_t group;
    mode_t mode; // permission bits
    bool operator==(const TRights&) const = default;
};

TRights RightsOf(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return {};
    return {info.st_uid, info.st_gid, info.st_mode & 07777};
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

// A file that has taken another name is no hidden file any more: it is no
// longer held, and no sweep takes it for one, whatever its name.
TEST_F(HiddenFileTest, KeptFileStaysUnderItsNewNameAndIsNoLongerHeld) {
    THiddenFile hidden(dir_ + "/rvn_clip.mkv");
    std::ofstream(hidden.Path()) << "converted";
    fs::rename(hidden.Path(), dir_ + "/rvn_clip.mkv");
    hidden.Keep();
    EXPECT_TRUE(LockableElsewhere(dir_ + "/rvn_clip.mkv"));
    EXPECT_EQ(test::FileNamesIn(dir_), std::set<std::string>{"rvn_clip.mkv"});
    fs::rename(dir_ + "/rvn_clip.mkv", dir_ + "/.ravelin-Abcdefgh.mkv");
    RemoveStaleHiddenFiles(dir_);
    EXPECT_EQ(test::ReadWholeFile(dir_ + "/.ravelin-Abcdefgh.mkv"), "converted");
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

// A hidden file goes from the folder it was made in, also when that folder
// has moved meanwhile and another has taken its name.
TEST_F(HiddenFileTest, GoesFromItsFolderAfterTheFolderHasMoved) {
    fs::create_directory(dir_ + "/out");
    {
        const THiddenFile hidden(dir_ + "/out/rvn_clip.mp4");
        std::ofstream(hidden.Path()) << "partial";
        fs::rename(dir_ + "/out", dir_ + "/moved");
        fs::create_directory(dir_ + "/out");
        std::ofstream(dir_ + "/out/" + fs::path(hidden.Path()).filename().string()) << "someone else's";
    }
    EXPECT_TRUE(fs::is_empty(dir_ + "/moved"));
    EXPECT_EQ(test::FileNamesIn(dir_ + "/out").size(), 1u) << "the file that took the name stays";
}

// The target takes the replacement's content only when asked; otherwise, and
// when the rename fails (a folder has taken the target's name), the target
// stays as it was and the replacement goes.
TEST_F(HiddenFileTest, AReplacementTakesTheTargetsPlaceOnlyWhenAsked) {
    const std::string target = dir_ + "/result.mkv";
    std::ofstream(target) << "old";
    {
        std::optional<TReplacementFile> replacement = TReplacementFile::Beside(target);
        ASSERT_TRUE(replacement);
        std::ofstream(replacement->Path()) << "new";
    }
    EXPECT_EQ(test::ReadWholeFile(target), "old");
    EXPECT_EQ(test::FileNamesIn(dir_), std::set<std::string>{"result.mkv"});
    {
        std::optional<TReplacementFile> replacement = TReplacementFile::Beside(target);
        ASSERT_TRUE(replacement);
        std::ofstream(replacement->Path()) << "new";
        replacement->Replace();
    }
    EXPECT_EQ(test::ReadWholeFile(target), "new");
    EXPECT_EQ(test::FileNamesIn(dir_), std::set<std::string>{"result.mkv"});

    {
        std::optional<TReplacementFile> replacement = TReplacementFile::Beside(target);
        ASSERT_TRUE(replacement);
        fs::remove(target);
        fs::create_directories(target + "/inside");
        try {
            replacement->Replace();
            ADD_FAILURE() << "a file replaced a folder";
        } catch (const Exception& e) {
            EXPECT_STREQ(e.what(), std::strerror(EISDIR));
        }
    }
    EXPECT_EQ(test::FileNamesIn(target), std::set<std::string>{"inside"});
    EXPECT_EQ(test::FileNamesIn(dir_), (std::set<std::string>{"result.mkv"}));
}

// The rename happens in the folder the replacement was made in: a folder
// that moved meanwhile takes the result with it.
TEST_F(HiddenFileTest, AReplacementReplacesTheFileOfItsFolderWhereverThatFolderHasMoved) {
    fs::create_directory(dir_ + "/out");
    std::ofstream(dir_ + "/out/result.mkv") << "old";
    std::optional<TReplacementFile> replacement = TReplacementFile::Beside(dir_ + "/out/result.mkv");
    ASSERT_TRUE(replacement);
    std::ofstream(replacement->Path()) << "new";
    fs::rename(dir_ + "/out", dir_ + "/moved");
    replacement->Replace();
    EXPECT_EQ(test::ReadWholeFile(dir_ + "/moved/result.mkv"), "new");
    EXPECT_EQ(test::FileNamesIn(dir_ + "/moved"), std::set<std::string>{"result.mkv"});
}

// Root gives the replacement the file's owner, group and mode at once, so
// that nobody gains or loses a right over the file while it is written nor
// after: a file of another user stays theirs, one nobody may write stays so.
TEST_F(HiddenFileTest, AReplacementTakesTheOwnerGroupAndModeOfTheFile) {
    if (::geteuid() != 0) GTEST_SKIP() << "gives files to other users";
    const std::string target = dir_ + "/result.mkv";
    for (const TRights rights :
         {TRights{61234, 61235, 0640}, TRights{61234, 61234, 0444}, TRights{0, 0, 0600}}) {
        std::ofstream(target) << "old";
        ASSERT_EQ(::chown(target.c_str(), rights.owner, rights.group), 0);
        ASSERT_EQ(::chmod(target.c_str(), rights.mode), 0);
        std::optional<TReplacementFile> replacement = TReplacementFile::Beside(target);
        ASSERT_TRUE(replacement);
        EXPECT_EQ(RightsOf(replacement->Path()), rights) << "while it is written";
        std::ofstream(replacement->Path()) << "new";
        replacement->Replace();
        EXPECT_EQ(test::ReadWholeFile(target), "new");
        EXPECT_EQ(RightsOf(target), rights);
    }
}

// What an unprivileged user may do with a file decides: a replacement only
// where it keeps the file's rights and can take its name, as writing in
// place would; elsewhere none, and the file is written in place (which
// refuses it where it should).
TEST_F(HiddenFileTest, AnUnprivilegedUsersReplacementOnlyWhereItKeepsTheFilesRights) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs other users";
    constexpr uid_t self = 61235, other = 61234;
    constexpr gid_t notMine = 61299;
    const struct {
        const char* name;
        mode_t folderMode;
        uid_t folderOwner;
        uid_t fileOwner;
        gid_t fileGroup;
        mode_t fileMode;
        const char* fileName;
        bool replaced;
    } cases[] = {
        {"own private file", 0755, self, self, self, 0600, "a.mkv", true},
        {"own file in another's sticky folder", 01777, 0, self, self, 0640, "a.mkv", true},
        {"own read-only file", 0755, self, self, self, 0444, "a.mkv", false},
        {"another's read-only file", 0777, other, other, other, 0444, "a.mkv", false},
        {"another's writable file", 0777, self, other, other, 0666, "a.mkv", false},
        {"another's writable file in a sticky folder", 01777, 0, other, other, 0666, "a.mkv", false},
        {"own file of a group that is not the user's", 0755, self, self, notMine, 0664, "a.mkv", false},
        {"own file in a read-only folder", 0555, self, self, self, 0644, "a.mkv", false},
        {"own file with a long extension", 0755, self, self, self, 0644,
         "a."
         "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"
         "bbbbbbbb"
         "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"
         "bbbbb"
         "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb",
         false},
    };
    ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = dir_ + "/folder";
        fs::create_directory(folder);
        const std::string target = folder + "/" + c.fileName;
        std::ofstream(target) << "old";
        ASSERT_EQ(::chown(target.c_str(), c.fileOwner, c.fileGroup), 0);
        ASSERT_EQ(::chmod(target.c_str(), c.fileMode), 0);
        ASSERT_EQ(::chown(folder.c_str(), c.folderOwner, c.folderOwner), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
        const TRights before = RightsOf(target);
        // 0: none; 1: one that stands in for the file with its rights and
        // takes its place; 2: one with other rights; 3: one that fails.
        const pid_t child = test::ForkChild([&] {
            if (::setgroups(0, nullptr) != 0 || ::setresgid(self, self, self) != 0 ||
                ::setresuid(self, self, self) != 0)
                return 4;
            std::optional<TReplacementFile> replacement = TReplacementFile::Beside(target);
            if (!replacement) return 0;
            if (!(RightsOf(replacement->Path()) == before)) return 2;
            std::ofstream(replacement->Path()) << "new";
            try {
                replacement->Replace();
            } catch (const Exception&) {
                return 3;
            }
            return 1;
        });
        EXPECT_EQ(test::WaitChild(child), c.replaced ? 1 : 0);
        EXPECT_EQ(test::ReadWholeFile(target), c.replaced ? "new" : "old");
        EXPECT_EQ(RightsOf(target), before);
        EXPECT_EQ(test::FileNamesIn(folder), std::set<std::string>{c.fileName});
        fs::remove_all(folder);
    }
}

// A sweep removes only what a killed process of this program left: a file
// it marked and that nobody holds. Files that only have the name's shape (a
// user's own), folders, links and files of an owner still going stay.
TEST_F(HiddenFileTest, OnlyMarkedHiddenFilesThatNobodyHoldsGo) {
    const THiddenFile held(dir_ + "/rvn_held.mp4");
    const std::string left = test::HiddenFileLeftByAKilledProcess(dir_ + "/rvn_left.mp4");
    ASSERT_FALSE(left.empty());
    for (const char* name :
         {".ravelin-Abcdefgh.txt", ".ravelin-abcDEF12.mp4", ".ravelin-0000aaaa", ".ravelin-short.mp4",
          ".ravelin-abcdefghi.mp4", ".ravelin-abc_efgh.mp4", "ravelin-abcdefgh.mp4", "target"})
        std::ofstream(dir_ + "/" + name) << "x";
    fs::create_directory(dir_ + "/.ravelin-folder12.mp4");
    fs::create_symlink(dir_ + "/target", dir_ + "/.ravelin-symlink1.mp4");
    std::set<std::string> staying = test::FileNamesIn(dir_);
    staying.erase(left);
    RemoveStaleHiddenFiles(dir_);
    EXPECT_EQ(test::FileNamesIn(dir_), staying);
    for (const char* name : {".ravelin-Abcdefgh.txt", ".ravelin-abcDEF12.mp4", "target"})
        EXPECT_EQ(test::ReadWholeFile(dir_ + "/" + name), "x") << name;
}

// A file that a run reads stays, even one this program left: the sweep asks
// the read guard first, and so causes no refusal. Once the run is over, it
// goes.
TEST_F(HiddenFileTest, ASweepLeavesTheFilesThatARunReads) {
    const std::string left = test::HiddenFileLeftByAKilledProcess(dir_ + "/rvn_left.mp4");
    ASSERT_FALSE(left.empty());
    {
        const ReadFileGuard::TRun run;
        ReadFileGuard::AddInput(dir_ + "/" + left);
        RemoveStaleHiddenFiles(dir_);
        EXPECT_EQ(test::FileNamesIn(dir_), std::set<std::string>{left});
        EXPECT_TRUE(ReadFileGuard::TakeAllRefusals().empty());
    }
    RemoveStaleHiddenFiles(dir_);
    EXPECT_TRUE(test::FileNamesIn(dir_).empty());
}

// A replacement being written is held as a result is: a sweep of its folder
// (another process's) leaves it, and it still replaces its target.
TEST_F(HiddenFileTest, AReplacementInProgressOutlivesASweepOfItsFolder) {
    const std::string target = dir_ + "/result.mkv";
    std::ofstream(target) << "old";
    std::optional<TReplacementFile> replacement = TReplacementFile::Beside(target);
    ASSERT_TRUE(replacement);
    std::ofstream(replacement->Path()) << "new";
    RemoveStaleHiddenFiles(dir_);
    EXPECT_EQ(test::FileNamesIn(dir_),
              (std::set<std::string>{"result.mkv", fs::path(replacement->Path()).filename()}));
    replacement->Replace();
    EXPECT_EQ(test::ReadWholeFile(target), "new");
    EXPECT_EQ(test::FileNamesIn(dir_), std::set<std::string>{"result.mkv"});
}

} // namespace
} // namespace rvn
