#include "engine/StrRes.h"

#include <gtest/gtest.h>

namespace rvn {
namespace {

TEST(StrRes, ChannelNamesByCount) {
    const char* names[] = {"No audio", "Mono", "Stereo", "3 ch", "4 ch", "5 ch", "6 ch", "7 ch", "8 ch"};
    for (int count = 0; count < 9; ++count) EXPECT_EQ(ChannelName(count), names[count]);
}

TEST(StrRes, SameNameConfirmationJoinsFromTwoHalves) {
    EXPECT_EQ(LoadResString(TMsg::SameNameWarning) + LoadResString(TMsg::SameNameWarningEnd),
              "Source and resulting file names are identical. This may cause: \r\n\r\n"
              "1     Source files will be replaced by processed files. The size, quality, or other values of "
              "original files may be lost\r\n"
              "2     The destination folder will contain processed files mixed amid source files\r\n\r\n"
              "Would you like to proceed?");
}

TEST(StrRes, UnitWordsOfSizes) {
    EXPECT_EQ(LoadResString(TMsg::Kb), "Kb");
    EXPECT_EQ(LoadResString(TMsg::Mb), "Mb");
    EXPECT_EQ(LoadResString(TMsg::Gb), "Gb");
}

} // namespace
} // namespace rvn
