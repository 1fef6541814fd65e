/*
 * Exercises the life of a TSDLLoader against the library in the RVNLib folder next to the test
 * program. A successful Load binds the entries and records the file name and version; Unload or
 * the destructor gives the file up. While one loader holds the library, another is refused, and a
 * Load that fails leaves the loader empty with its reason in LastErrMsg.
 */
#include "media/SDLLoader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/TestSupport.h"

namespace rvn {
namespace {

// No slash is added here, so ExecutableDir has to end with one.
const std::string LibDir = ExecutableDir() + "RVNLib";
const std::string FullName = LibDir + "/" + SDLLibraryFileName;
// Has to be changed together with the set of functions the loader binds.
constexpr std::size_t EntryCount = 38;

TEST(SDLLoaderTest, LoadBindsEveryEntryAndReadsTheVersion) {
    TSDLLoader sdl;
    ASSERT_TRUE(sdl.Load(LibDir, SDLLibraryFileName)) << sdl.LastErrMsg();
    EXPECT_TRUE(sdl.Loaded());
    EXPECT_EQ(sdl.FileName(), FullName);
    EXPECT_EQ(sdl.BoundCount(), EntryCount);
    EXPECT_EQ(sdl.Version().major, 1);
    EXPECT_EQ(sdl.Version().minor, 2);
    // The environment entries are the C library's.
    ASSERT_EQ(sdl.SDL_putenv("RVN_SDL_LOADER_TEST", "yes", 1), 0);
    EXPECT_STREQ(sdl.SDL_getenv("RVN_SDL_LOADER_TEST"), "yes");
    EXPECT_STREQ(std::getenv("RVN_SDL_LOADER_TEST"), "yes");

    // Unloading resets what Load had filled in, so the loader looks like one that was never used.
    sdl.Unload();
    EXPECT_FALSE(sdl.Loaded());
    EXPECT_EQ(sdl.BoundCount(), 0u);
    EXPECT_EQ(sdl.FileName(), "");
    EXPECT_EQ(sdl.Version().major, 0);
}

TEST(SDLLoaderTest, SecondLoaderOfTheSameFileIsRefused) {
    TSDLLoader first, second;
    ASSERT_TRUE(first.Load(LibDir, SDLLibraryFileName)) << first.LastErrMsg();
    // The extra slash must not get round the check, and the message still shows the path with a
    // single one.
    EXPECT_FALSE(second.Load(LibDir + "/", SDLLibraryFileName));
    EXPECT_EQ(second.LastErrMsg(), FullName + " alreay loaded in another instance.");
    EXPECT_FALSE(second.Loaded());
    EXPECT_EQ(second.BoundCount(), 0u);

    // The same library under another name (the system's search) is the same file.
    EXPECT_FALSE(second.Load("/nonexistent", SDLLibraryFileName));
    EXPECT_EQ(second.LastErrMsg(),
              "/nonexistent/" + std::string(SDLLibraryFileName) + " alreay loaded in another instance.");

    // The holder loading it again keeps its module.
    const TModuleHandle handle = first.Handle();
    EXPECT_TRUE(first.Load(LibDir, SDLLibraryFileName));
    EXPECT_EQ(first.Handle(), handle);

    first.Unload();
    EXPECT_TRUE(second.Load(LibDir, SDLLibraryFileName)) << second.LastErrMsg();
}

// The holder is never unloaded explicitly. Leaving the inner scope has to release the file, or the
// next Load would be refused.
TEST(SDLLoaderTest, DestroyingTheHolderReleasesTheFile) {
    {
        TSDLLoader holder;
        ASSERT_TRUE(holder.Load(LibDir, SDLLibraryFileName)) << holder.LastErrMsg();
    }
    TSDLLoader next;
    EXPECT_TRUE(next.Load(LibDir, SDLLibraryFileName)) << next.LastErrMsg();
}

TEST(SDLLoaderTest, FileThatIsNoLibraryFails) {
    const std::string dir = test::MakeTempDir();
    std::ofstream(dir + "/" + SDLLibraryFileName) << std::string(1024, 'x');
    TSDLLoader sdl;
    EXPECT_FALSE(sdl.Load(dir, SDLLibraryFileName));
    const std::string prefix = "Load library " + dir + "/" + SDLLibraryFileName + " error: ";
    // rfind with position 0 tests for a prefix. The rest of the message isn't compared, as only
    // its beginning is fixed by this test.
    EXPECT_EQ(sdl.LastErrMsg().rfind(prefix, 0), 0u) << sdl.LastErrMsg();
    EXPECT_FALSE(sdl.Loaded());
    std::filesystem::remove_all(dir);
}

TEST(SDLLoaderTest, LibraryWithoutTheEntriesFailsAndIsFreed) {
    const std::string dir = test::MakeTempDir();
    const std::string impostor = dir + "/" + SDLLibraryFileName;
    // A genuine library under SDL's file name can be opened, so the failure comes later, at the
    // lookup of SDL_Linked_Version. The loader must then let go of the opened module, which the
    // null handle and the zero count below check.
    std::filesystem::copy_file(std::filesystem::canonical(LibDir + "/libSoundTouchDll.so.1"), impostor);
    TSDLLoader sdl;
    EXPECT_FALSE(sdl.Load(dir, SDLLibraryFileName));
    EXPECT_EQ(sdl.LastErrMsg().rfind("Load function SDL_Linked_Version@libSDL-1.2.so.0 error: ", 0), 0u)
        << sdl.LastErrMsg();
    EXPECT_FALSE(sdl.Loaded());
    EXPECT_EQ(sdl.Handle(), nullptr);
    EXPECT_EQ(sdl.BoundCount(), 0u);
    std::filesystem::remove_all(dir);
}

} // namespace
} // namespace rvn
