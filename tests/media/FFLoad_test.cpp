/*
 * Loads real library files through the process-wide loader, from the build's RVNLib folder or from
 * an altered private version of it. Results are checked from three sides: what the loader reports,
 * how many entry points the stub tables have bound, and which files the process still has mapped.
 * Loader and tables are shared by the whole process, so the fixture unloads everything and
 * restores the folder before and after its tests. A test that needs a damaged or incomplete folder
 * builds it with MakeLibDir, alters it, and calls SetLibraryPath before the load it examines.
 */
#include "media/FFLoad.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "media/AVCodecStubs.h"
#include "media/AVDeviceStubs.h"
#include "media/AVFilterStubs.h"
#include "media/AVFormatStubs.h"
#include "media/AVUtilStubs.h"
#include "media/FFLog.h"
#include "media/MyUtilStubs.h"
#include "media/SoundTouchStubs.h"
#include "media/SwResampleStubs.h"
#include "media/SwScaleStubs.h"
#include "platform/Exception.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace rvn {
namespace {

// Ties a library index to the static functions of its stub table, so that one loop can compare the
// names a table asks for with the number it has bound.
struct TTableInfo {
    TLibIndex Index;
    const std::vector<const char*>& (*Names)();
    std::size_t (*BoundCount)();
};

// Rows are matched to libraries by Index, so their order is free. A library without a row here
// would escape both the binding and the unload checks.
const TTableInfo Tables[] = {
    {TLibIndex::avcodec, AVCodecStubs::Names, AVCodecStubs::BoundCount},
    {TLibIndex::avdevice, AVDeviceStubs::Names, AVDeviceStubs::BoundCount},
    {TLibIndex::avfilter, AVFilterStubs::Names, AVFilterStubs::BoundCount},
    {TLibIndex::avformat, AVFormatStubs::Names, AVFormatStubs::BoundCount},
    {TLibIndex::avutil, AVUtilStubs::Names, AVUtilStubs::BoundCount},
    {TLibIndex::swresample, SwResampleStubs::Names, SwResampleStubs::BoundCount},
    {TLibIndex::swscale, SwScaleStubs::Names, SwScaleStubs::BoundCount},
    {TLibIndex::msvcrt, crt::MyUtilStubs::Names, crt::MyUtilStubs::BoundCount},
    {TLibIndex::SoundTouch, SoundTouchStubs::Names, SoundTouchStubs::BoundCount},
};

// Joined without a separator, so ExecutableDir() has to end in a slash. This string has none at
// its end: expected file names add "/" themselves.
const std::string BuildLibDir = ExecutableDir() + "RVNLib";

// The files of /proc/self/maps whose name contains `part`.
std::set<std::string> MappedFiles(const std::string& part) {
    std::ifstream maps("/proc/self/maps");
    // A mapped file has one line per segment, so the set folds its repeated names into one.
    std::set<std::string> files;
    for (std::string line; std::getline(maps, line);) {
        // The path is the last column and starts at the line's first slash. Anonymous mappings
        // have no slash and are skipped; searching from the slash keeps the address columns out of
        // the match.
        const size_t slash = line.find('/');
        if (slash != std::string::npos && line.find(part, slash) != std::string::npos)
            files.insert(line.substr(slash));
    }
    return files;
}

// Every test starts and ends with nothing loaded and the build's RVNLib.
class FFLoadTest : public ::testing::Test {
  protected:
    void SetUp() override { Reset(); }
    void TearDown() override {
        // Unloads before the folder is deleted, and points the loader away from it. tempDir_ stays
        // empty in tests that never called MakeLibDir.
        Reset();
        if (!tempDir_.empty()) fs::remove_all(tempDir_);
    }
    // Also runs when nothing is loaded, so UnloadLibs has to accept that. HookLog is not reset
    // here: a test that changes it has to put it back.
    static void Reset() {
        FFLoader().UnloadLibs(AllLibraries);
        FFLoader().SetLibraryPath(BuildLibDir);
    }
    // A private library folder: links like the build's (or real copies of the
    // files), to be altered by the test.
    std::string MakeLibDir(bool copyFiles) {
        // Call this once per test: TearDown removes only the folder remembered last.
        tempDir_ = test::MakeTempDir();
        const fs::path dir = fs::path(tempDir_) / "RVNLib";
        fs::create_directory(dir);
        for (const auto& entry : fs::directory_iterator(BuildLibDir)) {
            const fs::path target = dir / entry.path().filename();
            // canonical follows the link, so the copy holds the library's bytes under the link's
            // name. copy_symlink duplicates the link itself and throws for an entry that is not
            // one.
            if (copyFiles)
                fs::copy_file(fs::canonical(entry.path()), target);
            else
                fs::copy_symlink(entry.path(), target);
        }
        return dir.string();
    }

  private:
    std::string tempDir_;
};

TEST_F(FFLoadTest, BindsEveryEntryOfEveryTableFromTheLibraryFolder) {
    ASSERT_TRUE(FFLoader().LoadLibs(AllLibraries)) << FFLoader().LastError();
    for (const TTableInfo& table : Tables) {
        // The library table is indexed by the enum value, so its order has to follow TLibIndex.
        const TLibraryItem& item = LibraryTable()[static_cast<size_t>(table.Index)];
        SCOPED_TRACE(item.Name);
        EXPECT_TRUE(FFLoader().LibLoaded(table.Index));
        // Without this check an empty name list would pass the next comparison as 0 == 0.
        EXPECT_FALSE(table.Names().empty());
        EXPECT_EQ(table.BoundCount(), table.Names().size());
        const std::string file = FFLoader().LoadedFileName(table.Index);
        // NoPath libraries come from the system's search, so their file must lie outside the
        // folder. For the others the full path has to match, which rules out a system copy of the
        // same name.
        if (item.NoPath)
            EXPECT_EQ(file.find(BuildLibDir), std::string::npos) << file;
        else
            EXPECT_EQ(file, BuildLibDir + "/" + item.FileName);
    }
    EXPECT_NO_THROW(FFLoader().CheckLibsLoaded(AllLibraries));
}

// BoundCount and LibLoaded show only the program's own bookkeeping. The look at the process map at
// the end shows that the library's last handle was really closed.
TEST_F(FFLoadTest, UnloadClearsEveryEntryPoint) {
    ASSERT_TRUE(FFLoader().LoadLibs(AllLibraries)) << FFLoader().LastError();
    FFLoader().UnloadLibs(AllLibraries);
    for (const TTableInfo& table : Tables) {
        EXPECT_EQ(table.BoundCount(), 0u) << LibraryTable()[static_cast<size_t>(table.Index)].Name;
        EXPECT_FALSE(FFLoader().LibLoaded(table.Index));
        EXPECT_EQ(FFLoader().LoadedFileName(table.Index), "");
    }
    // Nothing of the set stays mapped once the last user is gone.
    EXPECT_TRUE(MappedFiles("libavdevice.so").empty());
}

TEST_F(FFLoadTest, LibrarySetsHoldTheirMembers) {
    const TLibrarySet decoder = DecoderLibraries;
    EXPECT_TRUE(decoder.Has(TLibIndex::avcodec) && decoder.Has(TLibIndex::msvcrt));
    EXPECT_FALSE(decoder.Has(TLibIndex::avfilter) || decoder.Has(TLibIndex::avdevice));
    EXPECT_FALSE(EncoderLibraries.Has(TLibIndex::SoundTouch));
    EXPECT_FALSE(PlayerLibraries.Has(TLibIndex::SoundTouch));
    for (const TLibraryItem& item : LibraryTable()) {
        EXPECT_TRUE(AllLibraries.Has(item.LibIndex));
        // Shows that the encoder set is the whole table without SoundTouch: for that item the left
        // side is false, for the others it is true.
        EXPECT_EQ(item.LibIndex != TLibIndex::SoundTouch, EncoderLibraries.Has(item.LibIndex));
    }
}

TEST_F(FFLoadTest, CheckLibsLoadedNamesTheFirstMissingLibrary) {
    try {
        // Relies on the fixture having unloaded everything, so that avcodec is the first one found
        // missing.
        FFLoader().CheckLibsLoaded(DecoderLibraries);
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Library avcodec not loaded.");
    }
    // The decoder set also holds msvcrt, so these two leave it incomplete: the question for the
    // pair is true, the one for the set false.
    ASSERT_TRUE(FFLoader().LoadLibs({TLibIndex::avutil, TLibIndex::avcodec}));
    EXPECT_TRUE(FFLoader().LibsLoaded({TLibIndex::avutil, TLibIndex::avcodec}));
    EXPECT_FALSE(FFLoader().LibsLoaded(DecoderLibraries));
    EXPECT_THROW(FFLoader().CheckLibsLoaded(DecoderLibraries), Exception);
}

TEST_F(FFLoadTest, BindingAvutilRoutesLibraryLinesToTheLoggerWhenHookLogIsSet) {
    std::vector<std::string> lines;
    // The handler then runs inside av_log, and no queue has to be pumped before the lines are
    // compared.
    FFLogger().SetTriggerEventInMainThread(false);
    FFLogger().SetOnLog([&](const void*, int, TLogLevel, const std::string& msg) { lines.push_back(msg); });
    TFFLoader& loader = FFLoader();
    // The hook is set while avutil is being bound, so each pass loads and unloads it. With false
    // the handler gets nothing; with true it gets "hooked 1", the bool being passed as the int 1.
    for (bool hook : {false, true}) {
        loader.HookLog = hook;
        ASSERT_TRUE(loader.LoadLib(TLibIndex::avutil)) << loader.LastError();
        av_log(nullptr, AV_LOG_ERROR, "hooked %d\n", hook);
        loader.UnloadLib(TLibIndex::avutil);
    }
    // Put back by hand, as the fixture leaves HookLog alone. The handler refers to the local
    // vector and has to go before that does.
    loader.HookLog = true;
    FFLogger().SetOnLog(nullptr);
    EXPECT_EQ(lines, std::vector<std::string>{"hooked 1"});
}

TEST_F(FFLoadTest, EmptySetIsRejected) {
    EXPECT_THROW(FFLoader().LoadLibs({}), Exception);
    EXPECT_THROW(FFLoader().UnloadLibs({}), Exception);
    EXPECT_THROW(FFLoader().LibsLoaded({}), Exception);
}

TEST_F(FFLoadTest, LibraryPathDefaultsToTheFolderBesideTheExecutable) {
    // The shared loader has had its path set by the fixture, so the default can be seen only on a
    // new one.
    TFFLoader fresh;
    EXPECT_EQ(fresh.LibraryPath(), ExecutableDir() + "RVNLib");
    EXPECT_TRUE(fresh.HookLog);
    EXPECT_EQ(fresh.GetLibraryFileName(TLibIndex::avfilter), "libavfilter.so.8");
    EXPECT_EQ(fresh.GetLibraryFileName(TLibIndex::msvcrt), "libc.so.6");
}

TEST_F(FFLoadTest, BrokenFileFailsTheSetAndLeavesNothingOfTheCallLoaded) {
    const std::string dir = MakeLibDir(false);
    const std::string broken = dir + "/libavfilter.so.8";
    // The entry is a link: writing without removing it first would go through it and overwrite the
    // build's library. The 1024 bytes are more than an ELF header, so the dynamic linker gets as
    // far as checking its contents.
    fs::remove(broken);
    std::ofstream(broken) << std::string(1024, 'x');
    FFLoader().SetLibraryPath(dir);

    EXPECT_FALSE(FFLoader().LoadLibs(EncoderLibraries));
    const std::string error = FFLoader().LastError();
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(error.rfind("Load library " + broken + " error: ", 0), 0u) << error;
    EXPECT_NE(error.find("invalid ELF header"), std::string::npos) << error;
    for (const TLibraryItem& item : LibraryTable())
        EXPECT_FALSE(FFLoader().LibLoaded(item.LibIndex)) << item.Name;
    // Bindings have to be undone with the handles, or the stubs would point into unmapped code.
    EXPECT_EQ(AVUtilStubs::BoundCount(), 0u);
    EXPECT_EQ(AVCodecStubs::BoundCount(), 0u);
    // The files the call opened (avutil to avformat) are gone from the process too.
    EXPECT_TRUE(MappedFiles("libavutil.so").empty());
    EXPECT_TRUE(MappedFiles("libavformat.so").empty());

    // Without the file in the folder the system's copy is used.
    fs::remove(broken);
    ASSERT_TRUE(FFLoader().LoadLibs(EncoderLibraries)) << FFLoader().LastError();
    const std::string avfilter = FFLoader().LoadedFileName(TLibIndex::avfilter);
    EXPECT_EQ(avfilter.find(dir), std::string::npos) << avfilter;
    // The fallback is per file: avfilter comes from the system while avcodec still comes from the
    // folder.
    EXPECT_EQ(FFLoader().LoadedFileName(TLibIndex::avcodec), dir + "/libavcodec.so.59");
}

TEST_F(FFLoadTest, FailingSetKeepsWhatOthersLoaded) {
    // These come from the build's folder and stay loaded while the path changes below.
    ASSERT_TRUE(FFLoader().LoadLibs(DecoderLibraries)) << FFLoader().LastError();
    const std::string dir = MakeLibDir(false);
    fs::remove(dir + "/libavdevice.so.59");
    std::ofstream(dir + "/libavdevice.so.59") << "broken\n";
    FFLoader().SetLibraryPath(dir);

    EXPECT_FALSE(FFLoader().LoadLibs(EncoderLibraries));
    EXPECT_TRUE(FFLoader().LibsLoaded(DecoderLibraries));
    // Not loaded before the failing call, so it may not remain after it, unlike the decoder
    // libraries that both sets share.
    EXPECT_FALSE(FFLoader().LibLoaded(TLibIndex::avfilter));
    EXPECT_FALSE(FFLoader().LibLoaded(TLibIndex::avdevice));
    EXPECT_NE(avformat_open_input, nullptr);
}

TEST_F(FFLoadTest, MissingEntryFailsTheBindingAndFreesTheLibrary) {
    // A real library under the wrong name: it loads, but lacks every sws_ entry.
    const std::string dir = MakeLibDir(true);
    const std::string impostor = dir + "/libswscale.so.6";
    fs::remove(impostor);
    fs::copy_file(dir + "/libswresample.so.4", impostor);
    FFLoader().SetLibraryPath(dir);

    EXPECT_FALSE(FFLoader().LoadLib(TLibIndex::swscale));
    const std::string error = FFLoader().LastError();
    // Names are bound in list order and the first one missing ends the binding, so the message
    // names the front entry.
    const std::string first = SwScaleStubs::Names().front();
    EXPECT_EQ(error.rfind("Load function " + first + "@libswscale.so.6 error: ", 0), 0u) << error;
    EXPECT_FALSE(FFLoader().LibLoaded(TLibIndex::swscale));
    EXPECT_EQ(SwScaleStubs::BoundCount(), 0u);
    // Searches for the full path, so that a real swscale mapped from another folder would not
    // count.
    EXPECT_TRUE(MappedFiles(impostor).empty());
}

TEST_F(FFLoadTest, CLibraryIsNeverTakenFromTheLibraryFolder) {
    const std::string dir = MakeLibDir(false);
    // Reading this text file as a library would fail, so a successful load shows that the folder
    // was not consulted.
    std::ofstream(dir + "/libc.so.6") << "not a library\n";
    FFLoader().SetLibraryPath(dir);
    ASSERT_TRUE(FFLoader().LoadLib(TLibIndex::msvcrt)) << FFLoader().LastError();
    EXPECT_EQ(crt::strcmp("a", "a"), 0);
    EXPECT_STREQ(crt::strrchr("a/b/c", '/'), "/c");
}

TEST_F(FFLoadTest, FileMissingInTheFolderIsFoundBySystemSearch) {
    const std::string dir = MakeLibDir(false);
    fs::remove(dir + "/libSoundTouchDll.so.1");
    FFLoader().SetLibraryPath(dir);
    // Found by the system's search instead.
    ASSERT_TRUE(FFLoader().LoadLib(TLibIndex::SoundTouch)) << FFLoader().LastError();
    const std::string file = FFLoader().LoadedFileName(TLibIndex::SoundTouch);
    // The folder the system finds it in depends on the machine, so only the file name is compared.
    EXPECT_EQ(file.find(dir), std::string::npos) << file;
    EXPECT_TRUE(file.ends_with("/libSoundTouchDll.so.1")) << file;
}

TEST_F(FFLoadTest, CopiedLibrariesMapExactlyOneAvutil) {
    const std::string dir = MakeLibDir(true);
    // In a child process, so that nothing loaded here stays behind.
    EXPECT_EXIT(
        {
            FFLoader().SetLibraryPath(dir);
            if (!FFLoader().LoadLibs(AllLibraries)) {
                std::fprintf(stderr, "%s\n", FFLoader().LastError().c_str());
                // Code 2 means that the load failed, 1 that avutil was mapped twice or from the
                // wrong place. _Exit leaves at once, without running static destructors.
                std::_Exit(2);
            }
            const std::set<std::string> avutil = MappedFiles("libavutil.so");
            for (const std::string& file : avutil)
                std::fprintf(stderr, "mapped %s\n", file.c_str());
            std::_Exit(avutil.size() == 1 && *avutil.begin() == dir + "/libavutil.so.57" ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(EntryPointTest, MissingEntryRaisesTheLoadFunctionMessage) {
    std::string error;
    TModuleHandle libc = LoadLibraryFromDir("", "libc.so.6", error);
    ASSERT_NE(libc, nullptr) << error;
    try {
        BindEntryPoint("libc.so.6", libc, "no_such_entry", false);
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Load function no_such_entry@libc.so.6 error: ", 0), 0u)
            << e.what();
    }
    // The last argument makes an entry optional: a missing one gives a null pointer instead of an
    // exception.
    EXPECT_EQ(BindEntryPoint("libc.so.6", libc, "no_such_entry", true), nullptr);
    // This handle was opened outside the loader, so UnloadLibs would not release it.
    FreeLibrary(libc);
}

} // namespace
} // namespace rvn
