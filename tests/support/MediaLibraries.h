#pragma once
// A test environment that loads a set of media libraries through the loader
// once for the whole test program. For test programs that link rvn_media.

#include <gtest/gtest.h>

#include "media/FFLoad.h"

namespace rvn::test {

class MediaLibraries : public ::testing::Environment {
  public:
    explicit MediaLibraries(TLibrarySet set) : set_(set) {}
    void SetUp() override { ASSERT_TRUE(FFLoader().LoadLibs(set_)) << FFLoader().LastError(); }

  private:
    TLibrarySet set_;
};

} // namespace rvn::test
