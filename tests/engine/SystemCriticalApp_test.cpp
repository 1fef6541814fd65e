#include "engine/SystemCriticalApp.h"

#include "support/FakePowerBackend.h"

#include <gtest/gtest.h>

namespace rvn {
namespace {

TEST(SystemCritical, OneRequestPerTransition) {
    test::TFakePowerScope power;
    TSystemCritical critical;
    EXPECT_FALSE(critical.IsCritical());
    critical.SetIsCritical(true);
    critical.SetIsCritical(true);
    EXPECT_EQ(power->Inhibits, 1) << "true twice takes one inhibitor";
    critical.SetIsCritical(false);
    critical.SetIsCritical(false);
    EXPECT_EQ(power->Releases, 1);
    critical.SetIsCritical(true);
    EXPECT_EQ(power->Inhibits, 2) << "true, false, true takes two";
    EXPECT_TRUE(power->Actions.empty());
}

TEST(SystemCritical, EndingWithdrawsTheRequest) {
    test::TFakePowerScope power;
    {
        TSystemCritical critical;
        critical.SetIsCritical(true);
        EXPECT_TRUE(power->Held);
    }
    EXPECT_FALSE(power->Held);
    { TSystemCritical idle; }
    EXPECT_EQ(power->Releases, 1) << "an object that never asked withdraws nothing";
}

TEST(SystemCritical, TheProgramHasOneInstance) {
    test::TFakePowerScope power;
    EXPECT_EQ(&SystemCritical(), &SystemCritical());
    SystemCritical().SetIsCritical(true);
    SystemCritical().SetIsCritical(false);
    EXPECT_EQ(power->Inhibits, 1);
    EXPECT_FALSE(power->Held);
}

} // namespace
} // namespace rvn
