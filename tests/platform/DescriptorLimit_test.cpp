#include "platform/DescriptorLimit.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

namespace rvn {
namespace {

rlimit DescriptorLimit() {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    return limit;
}

// The soft limit rises to the hard one, which stays; raising it again
// changes nothing.
TEST(DescriptorLimitTest, SoftLimitRisesToTheHardOne) {
    const rlimit saved = DescriptorLimit();
    ASSERT_GT(saved.rlim_max, rlim_t{64});
    const rlimit low{64, saved.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    for (int round = 0; round < 2; ++round) {
        RaiseDescriptorLimit();
        const rlimit raised = DescriptorLimit();
        EXPECT_EQ(raised.rlim_cur, saved.rlim_max) << round;
        EXPECT_EQ(raised.rlim_max, saved.rlim_max) << round;
    }
    ::setrlimit(RLIMIT_NOFILE, &saved);
}

} // namespace
} // namespace rvn
