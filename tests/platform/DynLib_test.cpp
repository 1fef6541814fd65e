/*
 * Checks which file LoadLibraryFromDir picks: the one in the given folder if it is there, else the
 * one the system's search finds. Each test has a temporary folder of its own, and LoadedFrom loads
 * the library, notes the file it came from and frees it again.
 */
#include "platform/DynLib.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace rvn {
namespace {

// A library that no test program links, taken from the build's library folder.
const char* const kLibrary = "libSoundTouchDll.so.1";

class LoadLibraryFromDirTest : public ::testing::Test {
  protected:
    void SetUp() override { dir = test::MakeTempDir(); }
    void TearDown() override { fs::remove_all(dir); }

    // Loads kLibrary with `folder`; the file it came from. The current folder and
    // PATH are the same afterwards.
    std::string LoadedFrom(const std::string& folder) {
        const std::string cwd = fs::current_path().string();
        const char* path = std::getenv("PATH");
        // Copied, because the text getenv points to may change with the environment; an unset PATH
        // counts as empty.
        const std::string pathBefore = path ? path : "";
        std::string error;
        TModuleHandle module = LoadLibraryFromDir(folder, kLibrary, error);
        EXPECT_NE(module, nullptr) << error;
        const std::string file = ModuleFileName(module);
        // Freed before the next load, since the loader may hand back a library already loaded
        // under the same name instead of searching again.
        FreeLibrary(module);
        EXPECT_EQ(fs::current_path().string(), cwd);
        path = std::getenv("PATH");
        EXPECT_EQ(path ? path : "", pathBefore);
        return file;
    }

    std::string dir;
};

TEST_F(LoadLibraryFromDirTest, TakesTheFileFromTheFolderWhenItIsThere) {
    // canonical follows links to the real file and throws if it is missing, which fails the test.
    fs::copy_file(fs::canonical(ExecutableDir() + "RVNLib/" + kLibrary), dir + "/" + kLibrary);
    EXPECT_EQ(LoadedFrom(dir), dir + "/" + kLibrary);
    EXPECT_EQ(LoadedFrom(dir + "/"), dir + "/" + kLibrary);
}

TEST_F(LoadLibraryFromDirTest, UsesTheSystemsSearchOtherwise) {
    // An empty folder name gives the system's own result, with which the later loads are compared.
    const std::string system = LoadedFrom("");
    EXPECT_EQ(system.find(dir), std::string::npos) << system;
    EXPECT_TRUE(system.ends_with(std::string("/") + kLibrary)) << system;
    EXPECT_EQ(LoadedFrom(dir), system) << "the folder lacks the file";
    fs::create_directory(dir + "/" + kLibrary);
    EXPECT_EQ(LoadedFrom(dir), system) << "a folder of that name is no library";
    EXPECT_EQ(LoadedFrom(dir + "/missing"), system);
}

TEST_F(LoadLibraryFromDirTest, FailureGivesTheLoadersMessage) {
    std::string error;
    EXPECT_EQ(LoadLibraryFromDir(dir, "libravelin-none.so.1", error), nullptr);
    EXPECT_NE(error.find("libravelin-none.so.1"), std::string::npos) << error;
}

} // namespace
} // namespace rvn
