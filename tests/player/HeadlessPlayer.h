#pragma once
// A player component as a host drives it, headless on SDL's dummy drivers,
// counting what it reports.

#include <gtest/gtest.h>

#include <atomic>

#include "player/FFPlay.h"

namespace rvn::test {

struct THeadlessPlayer {
    TRARiraro player;
    std::atomic<int> openFailed{0};
    std::atomic<int> fileOpens{0};
    std::atomic<int> frameWidth{0};
    std::atomic<bool> stopped{false};

    THeadlessPlayer() {
        EXPECT_TRUE(player.LoadAVLib("", true)) << player.LastError();
        player.VideoDriver = TVideoDriver::vdDummy;
        player.AudioDriver = TAudioDriver::adDummy;
        player.OnOpenFailed = [this](void*) { openFailed++; };
        player.OnFileOpen = [this](void*, int64_t, int width, int, int&, int&) {
            frameWidth = width;
            fileOpens++;
        };
        player.OnState = [this](void*, TPlayState state) {
            if (state == TPlayState::psStop) stopped = true;
        };
    }
};

} // namespace rvn::test
