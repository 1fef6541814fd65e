#pragma once
// What the engine's tests share: a fresh folder for each test, and copies of
// clips in it under the names a test needs.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/TestSupport.h"

namespace rvn::test {

class TestFolder : public ::testing::Test {
  protected:
    void SetUp() override { dir = MakeTempDir(); }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // A copy of a clip under another name in the test's folder.
    std::string CopyAs(const std::string& clip, const std::string& name) {
        const std::string path = dir + "/" + name;
        std::filesystem::copy_file(clip, path);
        return path;
    }

    std::string dir;
};

} // namespace rvn::test
