/*
 * Checks how a set of seek flags becomes the bit mask of FFmpeg's format library, and how the base
 * component keeps its time-outs and lets a subclass change them.
 */
#include "media/FFBaseComponent.h"

#include <gtest/gtest.h>

#include <string>

namespace rvn {
namespace {

struct SeekCase {
    TSeekFlags flags;
    int avFlags;
};

TEST(SeekFlags, MapToTheFormatLibrarysSeekFlags) {
    // The last case spells the bits as numbers, 1 | 2 | 4 | 8 = 15, so it also pins the values
    // behind the AVSEEK_FLAG names.
    const SeekCase cases[] = {
        {{}, 0},
        {{TSeekFlag::sfBackward}, AVSEEK_FLAG_BACKWARD},
        {{TSeekFlag::sfByte}, AVSEEK_FLAG_BYTE},
        {{TSeekFlag::sfAny}, AVSEEK_FLAG_ANY},
        {{TSeekFlag::sfFrame}, AVSEEK_FLAG_FRAME},
        {{TSeekFlag::sfBackward, TSeekFlag::sfAny}, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY},
        {{TSeekFlag::sfBackward, TSeekFlag::sfByte, TSeekFlag::sfAny, TSeekFlag::sfFrame}, 1 | 2 | 4 | 8},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SeekFlagsToAVSeekFlags(c.flags), c.avFlags) << c.avFlags;
}

TEST(SeekFlags, RemovingAFlagKeepsTheOthers) {
    TSeekFlags flags{TSeekFlag::sfBackward, TSeekFlag::sfFrame};
    flags.Remove(TSeekFlag::sfBackward);
    EXPECT_FALSE(flags.Has(TSeekFlag::sfBackward));
    EXPECT_TRUE(flags.Has(TSeekFlag::sfFrame));
    EXPECT_EQ(SeekFlagsToAVSeekFlags(flags), AVSEEK_FLAG_FRAME);
    flags.Remove(TSeekFlag::sfFrame);
    EXPECT_TRUE(flags.Empty());
}

// A component that keeps time-outs apart for its own use, as the player does.
class ClampingComponent : public TFFBaseComponent {
  public:
    void SetReadTimeout(int milliseconds) override {
        // Values under 100 are raised to 100 before the base class stores them: 5 becomes 100, and
        // 100 stays.
        TFFBaseComponent::SetReadTimeout(milliseconds < 100 ? 100 : milliseconds);
    }
};

TEST(BaseComponent, DefaultsAndVersion) {
    TFFBaseComponent component;
    EXPECT_EQ(component.ReadTimeout(), 30000);
    EXPECT_EQ(component.WriteTimeout(), 30000);
    EXPECT_EQ(std::string(TFFBaseComponent::Version), "5.9a");
    EXPECT_EQ(component.About, "");
}

TEST(BaseComponent, TimeOutsAreSetThroughTheVirtualSetters) {
    ClampingComponent derived;
    // The calls go through a base reference, so the clamp is reached only by virtual dispatch. The
    // write setter is not overridden, which is why its 5 survives.
    TFFBaseComponent& component = derived;
    component.SetReadTimeout(5);
    component.SetWriteTimeout(5);
    EXPECT_EQ(component.ReadTimeout(), 100);
    EXPECT_EQ(component.WriteTimeout(), 5);
}

} // namespace
} // namespace rvn
