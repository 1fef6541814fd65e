/*
 * Exercises TSettingsStore against real files in a temporary folder, from where the default file
 * lies to what survives a killed save. A value is normally written through one store and read back
 * through a second one, often with a process in between, so that the file and not memory has to
 * carry it. Several tests call no Flush and count on the store saving when it is destroyed, which
 * makes the scopes around the stores part of the test. Forked children do the writing where
 * separate instances matter, and their exit status carries failures back to the parent.
 */
#include "platform/SettingsStore.h"

#include "support/ChildProcess.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

namespace rvn {
namespace {

namespace fs = std::filesystem;
using test::ForkChild;
using test::WaitChild;

const std::string ProgramKey = "Software\\Tolvane\\RVN\\";

// SetUp makes only the temporary folder. The folders below it in file_ do not exist yet, so a
// first save has to create them, except where a test does so itself.
class SettingsStoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = test::MakeTempDir();
        file_ = dir_ + "/Tolvane/RVN/settings.ini";
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Names of the temporary files beside the settings file. The folder must exist by then, since
    // directory_iterator throws on a missing one.
    std::vector<std::string> TempFilesLeft() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(fs::path(file_).parent_path()))
            if (entry.path().filename().string().starts_with("settings.ini.tmp"))
                names.push_back(entry.path().filename().string());
        return names;
    }

    std::string dir_;
    std::string file_;
};

TEST_F(SettingsStoreTest, DefaultFileLiesUnderTheConfigFolder) {
    test::TEnvScope config("XDG_CONFIG_HOME", dir_);
    EXPECT_EQ(SettingsFilePath(), dir_ + "/Tolvane/RVN/settings.ini");
    // The XDG rules accept only absolute paths here, so a relative one falls back to .config. Only
    // the ending is compared because the home folder differs between machines.
    config.Set("relative/ignored");
    EXPECT_TRUE(SettingsFilePath().ends_with("/.config/Tolvane/RVN/settings.ini"));
}

TEST_F(SettingsStoreTest, ValueWrittenByOneProcessIsReadByAnother) {
    const pid_t writer = ForkChild([&] {
        TSettingsStore store(ProgramKey, file_);
        store.WriteInteger("", "MainFormTop", -120);
        store.WriteBool("", "ViewSrcInfo", false);
        // Line breaks, backslashes, "=", brackets and outer spaces could be taken for the file's
        // own syntax, so they must come back unchanged.
        store.WriteString("", "BatchDestFoldersList", "/media/a b\n/home/ü\\x\n");
        store.WriteString("", "odd=name[1]", " spaced = value ");
        store.WriteInteger("Toolbars\\MainBar", "Rev", 3);
        return 0;
    });
    ASSERT_EQ(WaitChild(writer), 0);

    TSettingsStore store(ProgramKey, file_);
    EXPECT_EQ(store.ReadInteger("", "MainFormTop", 0), -120);
    EXPECT_FALSE(store.ReadBool("", "ViewSrcInfo", true));
    EXPECT_EQ(store.ReadString("", "BatchDestFoldersList", ""), "/media/a b\n/home/ü\\x\n");
    EXPECT_EQ(store.ReadString("", "odd=name[1]", ""), " spaced = value ");
    EXPECT_EQ(store.ReadInteger("Toolbars\\MainBar", "Rev", 0), 3);
    EXPECT_EQ(store.ReadInteger("", "Rev", 0), 0) << "a sub-key's value is not in the key itself";
    // Key paths and names do not depend on letter case or on trailing "\".
    TSettingsStore sameKey("software\\tolvane\\rvn", file_);
    EXPECT_EQ(sameKey.ReadInteger("TOOLBARS\\mainbar\\", "rev", 0), 3);
}

TEST_F(SettingsStoreTest, MissingValueGivesTheDefault) {
    TSettingsStore store(ProgramKey, file_);
    EXPECT_FALSE(store.ReadValue("", "StartCtr").has_value());
    EXPECT_EQ(store.ReadInteger("", "StartCtr", 7), 7);
    EXPECT_TRUE(store.ReadBool("", "DisplaySplash", true));
    EXPECT_EQ(store.ReadString("Toolbars\\Missing", "DockedTo", "+"), "+");
}

TEST_F(SettingsStoreTest, ValueThatIsNoNumberReadsAsTheDefault) {
    {
        // The inner scope ends this store, and so saves the value, before the next one reads the
        // file.
        TSettingsStore store(ProgramKey, file_);
        store.WriteString("", "Visible", "yes");
    }
    TSettingsStore store(ProgramKey, file_);
    EXPECT_EQ(store.ReadInteger("", "Visible", 5), 5);
    EXPECT_TRUE(store.ReadBool("", "Visible", true));
}

TEST_F(SettingsStoreTest, CorruptFileGivesDefaultsAndIsRepairedBySaving) {
    fs::create_directories(fs::path(file_).parent_path());
    {
        const char junk[] = "\0\xff\xfe[garbage\n=\n\\\n[Software\\Tolvane\r\\RVN]\nStartCtr=\\\n"
                            "no separator here\n[]\nStartCtr=9\n[";
        std::ofstream corrupt(file_, std::ios::binary);
        // The explicit length keeps the leading zero byte, at which a plain C string would end;
        // the -1 drops only the literal's terminator.
        corrupt << std::string(junk, sizeof junk - 1) << std::string(100000, 'x');
    }
    TSettingsStore store(ProgramKey, file_);
    EXPECT_EQ(store.ReadInteger("", "StartCtr", 1), 1);
    store.WriteInteger("", "StartCtr", 2);
    ASSERT_TRUE(store.Flush()) << store.LastError();

    TSettingsStore reread(ProgramKey, file_);
    EXPECT_EQ(reread.ReadInteger("", "StartCtr", 1), 2);
}

TEST_F(SettingsStoreTest, InstancesSavingAtOnceLoseNothing) {
    constexpr int Writers = 4, ValuesEach = 60;
    std::vector<pid_t> writers;
    for (int w = 0; w < Writers; ++w)
        writers.push_back(ForkChild([&, w] {
            TSettingsStore store(ProgramKey, file_);
            for (int i = 0; i < ValuesEach; ++i) {
                store.WriteInteger("", "W" + std::to_string(w) + "_" + std::to_string(i), i);
                // Saving after each value makes the four processes' saves interleave. One that
                // wrote back only what its own store knew would drop the others' values.
                if (!store.Flush()) return 1;
            }
            return 0;
        }));
    for (pid_t writer : writers)
        ASSERT_EQ(WaitChild(writer), 0);

    TSettingsStore store(ProgramKey, file_);
    for (int w = 0; w < Writers; ++w)
        for (int i = 0; i < ValuesEach; ++i)
            EXPECT_EQ(store.ReadInteger("", "W" + std::to_string(w) + "_" + std::to_string(i), -1), i);
}

// Fills the store with Count values that all hold letter, in one save.
void FillStore(const std::string& file, int count, char letter) {
    // There is no Flush: the values reach the file when the store goes out of scope.
    TSettingsStore store(ProgramKey, file);
    for (int i = 0; i < count; ++i)
        store.WriteString("", "V" + std::to_string(i), std::string(100, letter));
}

TEST_F(SettingsStoreTest, ProcessKilledWhileSavingLeavesThePreviousFileIntact) {
    constexpr int Count = 20000; // about 2 MB: a save takes long enough to be caught in the middle
    FillStore(file_, Count, 'A');
    const int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // Added after the first fill, which creates the folder to watch and whose own temporary file
    // must not count as an event.
    ASSERT_GE(::inotify_add_watch(watch, fs::path(file_).parent_path().c_str(), IN_CREATE), 0);

    bool killedMidSave = false;
    for (int attempt = 0; attempt < 20 && !killedMidSave; ++attempt) {
        const pid_t saver = ForkChild([&] {
            // Runs until it is killed. Each round uses a single letter, so a file mixing two saves
            // would show two letters.
            for (char letter = 'B';; letter = letter == 'Z' ? 'B' : letter + 1)
                FillStore(file_, Count, letter);
            return 0;
        });
        // Kill the saver as soon as it creates its temporary file.
        alignas(inotify_event) char events[4096];
        for (bool seen = false; !seen;) {
            const ssize_t n = ::read(watch, events, sizeof events);
            ASSERT_GT(n, 0);
            // One read may return several events, each followed by a name of len bytes, so the
            // step is the header plus len.
            for (char* p = events; p < events + n;
                 p += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(p)->len)
                seen = seen ||
                       std::string(reinterpret_cast<inotify_event*>(p)->name).starts_with("settings.ini.tmp");
        }
        ::kill(saver, SIGKILL);
        // Once the child is reaped it can no longer rename or create anything, so the look at the
        // folder is final. No temporary file left means the kill missed the save, and another
        // attempt follows.
        WaitChild(saver);
        killedMidSave = !TempFilesLeft().empty();
    }
    ::close(watch);
    ASSERT_TRUE(killedMidSave) << "the saver was never caught between writing and renaming";

    TSettingsStore store(ProgramKey, file_);
    // Which letter survives depends on how many rounds finished before the kill; what counts is
    // that all values share it.
    const std::string first = store.ReadString("", "V0", "");
    ASSERT_EQ(first.size(), 100u);
    for (int i = 0; i < Count; ++i)
        ASSERT_EQ(store.ReadString("", "V" + std::to_string(i), ""), first) << i;

    store.WriteString("", "After", "1");
    ASSERT_TRUE(store.Flush()) << store.LastError();
    EXPECT_TRUE(TempFilesLeft().empty()) << "the next save removes what a dead saver left";
}

} // namespace
} // namespace rvn
