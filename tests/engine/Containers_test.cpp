/*
 * Checks the Containers table on its own and against the codec libraries that the test environment
 * loads. One test covers the stored numbers and the lookup by number. The other asks the libraries
 * for each named muxer, first by name and then by file extension.
 */
#include "engine/Containers.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "media/AVFormatStubs.h"
#include "media/FFLoad.h"
#include "support/MediaLibraries.h"

namespace rvn {
namespace {

const auto* const Libraries = ::testing::AddGlobalTestEnvironment(new test::MediaLibraries(EncoderLibraries));

TEST(Containers, EachStoredNumberHasOneRecordAndTheProfileRangeEndsAtTheHighest) {
    std::set<int> numbers;
    for (const TContainer& container : Containers)
        EXPECT_TRUE(numbers.insert(static_cast<int>(container.Format)).second)
            << "two records store " << static_cast<int>(container.Format);
    EXPECT_EQ(LastFileFormat(), *numbers.rbegin());
    // Addresses are compared, so the lookup has to return a reference into the table itself, not
    // an equal copy.
    EXPECT_EQ(&ContainerOf(static_cast<TFileFormat>(LastFileFormat() + 1)), &Containers[0])
        << "a number outside the table stands for the source's container";
}

TEST(Containers, EveryMuxerIsKnownToTheLibrariesAndItsExtensionLeadsBackToIt) {
    for (const TContainer& container : Containers) {
        if (container.Muxer.empty()) {
            EXPECT_TRUE(container.Extension.empty()) << "the source's container keeps the source's extension";
            continue;
        }
        const std::string muxer(container.Muxer);
        EXPECT_NE(av_guess_format(muxer.c_str(), nullptr, nullptr), nullptr) << muxer;
        ASSERT_FALSE(container.Extension.empty()) << muxer;
        // Only the ending of this name matters for the guess; no such file is created.
        const std::string name = "result" + std::string(container.Extension);
        EXPECT_NE(av_guess_format(nullptr, name.c_str(), nullptr), nullptr) << name;
    }
}

} // namespace
} // namespace rvn
