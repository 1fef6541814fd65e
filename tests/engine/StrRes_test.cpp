/*
 * Pins the texts the program shows: channel names picked by count, and messages looked up by
 * number. A number without a text yields an empty string and no error, which is why the texts are
 * tested for being non-empty.
 */
#include "engine/StrRes.h"

#include <gtest/gtest.h>

#include <string>

namespace rvn {
namespace {

TEST(StrRes, ChannelNamesByCount) {
    // The index is the channel count: 0, 1 and 2 have words of their own, and from 3 on the number
    // is followed by "ch".
    const char* names[] = {"No audio", "Mono", "Stereo", "3 ch", "4 ch", "5 ch", "6 ch", "7 ch", "8 ch"};
    for (int count = 0; count < 9; ++count)
        EXPECT_EQ(ChannelName(count), names[count]);
}

TEST(StrRes, SameNameConfirmationJoinsFromTwoHalves) {
    // The halves are joined with nothing between them, so the line breaks at the seam must be part
    // of the halves themselves.
    EXPECT_EQ(LoadResString(TMsg::SameNameWarning) + LoadResString(TMsg::SameNameWarningEnd),
              "Source and resulting file names are identical. This may cause: \r\n\r\n"
              "1     Source files will be replaced by processed files. The size, quality, or other values of "
              "original files may be lost\r\n"
              "2     The destination folder will contain processed files mixed amid source files\r\n\r\n"
              "Would you like to proceed?");
}

TEST(StrRes, EveryMessageHasItsText) {
    // The numbers have gaps, so they are listed one by one and not looped over as a range.
    for (int id :
         {65136, 65137, 65138, 65139, 65140, 65141, 65142, 65143, 65144, 65145, 65165, 65166, 65167,
          65209, 65210, 65211, 65212, 65213, 65214, 65216, 65219, 65220, 65221, 65223, 65225, 65229,
          65230, 65241, 65242, 65243, 65244, 65245, 65246, 65247, 65248, 65249, 65250, 65251, 65252}) {
        const std::string text = LoadResString(static_cast<TMsg>(id));
        EXPECT_FALSE(text.empty()) << id;
        EXPECT_EQ(text.find("Windows"), std::string::npos) << id << ": asks for something this system lacks";
    }
    EXPECT_EQ(LoadResString(static_cast<TMsg>(65152)), "") << "texts of another program are not kept";
    // The first start opens the getting-started page by itself and asks nothing.
    EXPECT_EQ(LoadResString(static_cast<TMsg>(65218)), "") << "the getting-started question has gone";
}

TEST(StrRes, UnitWordsOfSizes) {
    EXPECT_EQ(LoadResString(TMsg::Kb), "Kb");
    EXPECT_EQ(LoadResString(TMsg::Mb), "Mb");
    EXPECT_EQ(LoadResString(TMsg::Gb), "Gb");
}

} // namespace
} // namespace rvn
