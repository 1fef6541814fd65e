// The player's threads together for a few seconds of a file with pictures,
// sound and subtitles: decoders, the refresh of a play-thread stand-in, and
// SDL's audio callback on the dummy sound driver; then the close with
// overlays and the sound device open. Built to run under the sanitizers.

#include <dlfcn.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>

#include "PlayedFile.h"
#include "support/MediaClips.h"

namespace rvn::test {
namespace {

const auto* const Libraries = ::testing::AddGlobalTestEnvironment(new MediaLibraries(PlayerLibraries));

using namespace std::chrono_literals;

std::string FiveSecondClip() {
    return MakeClip("run-5s.mkv", "-f lavfi -i testsrc2=size=64x48:rate=25:duration=5 "
                                  "-f lavfi -i sine=frequency=1000:sample_rate=44100:duration=5 -i " +
                                      ShellQuote(VobSubIndexFile()) +
                                      " -map 0:v -map 1:a -map 2:s -c:v mpeg4 -c:a aac -c:s copy");
}

// SDL 1.2 makes a mutex for its list of threads at its first thread (here its
// audio thread) and keeps it for the life of the process. Unmapped when the
// component unloads SDL, it would look like a leak of ours to the leak checker;
// one more reference keeps the library, and so the mutex's owner, in place.
void KeepSDLMapped() {
    dlopen((SDLLibDir() + "/" + SDLLibraryFileName).c_str(), RTLD_NOW | RTLD_NOLOAD);
}

// The names of this process's threads.
std::set<std::string> ThreadNames() {
    std::set<std::string> names;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string name;
        std::getline(std::ifstream(task.path() / "comm"), name);
        names.insert(name);
    }
    return names;
}

// The refresh and overlay requests of the play thread, for `seconds` of real time.
void RunPlayLoop(TTestPlayer& player, VideoState* is, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        SDL_Event event;
        while (player.SDL.SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_EVENTMASK(FF_ALLOC_EVENT)) == 1)
            alloc_picture(&player, static_cast<VideoState*>(event.user.data1));
        double remaining = REFRESH_RATE;
        player.PlayerLock.Acquire();
        video_refresh(&player, is, &remaining);
        player.PlayerLock.Release();
        std::this_thread::sleep_for(std::chrono::duration<double>(std::max(remaining, 0.001)));
    }
}

TEST(PlayerRunTest, FileOfThreeStreamsPlaysAndClosesCleanly) {
    TTestPlayer player;
    player.TimeSource = nullptr; // real time
    player.realDisplay = true;
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    StartDummySDL(player, SDL_INIT_VIDEO | SDL_INIT_AUDIO);
    KeepSDLMapped();
    TPlayedFile file(player, FiveSecondClip());
    ASSERT_TRUE(file.OpenStream(AVMEDIA_TYPE_VIDEO));
    ASSERT_TRUE(file.OpenStream(AVMEDIA_TYPE_AUDIO));
    ASSERT_TRUE(file.OpenStream(AVMEDIA_TYPE_SUBTITLE));
    VideoState* is = file.is;
    init_clock(&player, &is->extclk, nullptr);
    is->audio_hw_buf_size = audio_open(&player, is, is->audio_filter_src.channel_layout.get(),
                                       is->audio_filter_src.freq, &is->audio_tgt);
    ASSERT_GT(is->audio_hw_buf_size, 0) << player.LastError();
    is->audio_src = is->audio_tgt;
    is->audio_diff_avg_coef = std::exp(std::log(0.01) / AUDIO_DIFF_AVG_NB);
    is->audio_diff_threshold = static_cast<double>(is->audio_hw_buf_size) / is->audio_tgt.bytes_per_sec;
    is->audio_device_open = true; // as the stream's open marks it: the callback may start
    file.Start();
    player.SDL.SDL_PauseAudio(0);

    RunPlayLoop(player, is, 5.0);

    EXPECT_GT(player.shownPts.size(), 25u * 4) << "pictures shown at their pace";
    EXPECT_GT(get_clock(&player, &is->audclk), 3.0) << "sound played";
    EXPECT_NE(frame_queue_peek_last(&is->pictq)->bmp, nullptr);
    const auto names = ThreadNames();
    for (const char* name : {"rvn-vdec", "rvn-adec", "rvn-sdec", "rvn-audio"})
        EXPECT_EQ(names.count(name), 1u) << name;

    file.HandOverState();
    do_exit(&player);
    EXPECT_EQ(player.CurrentState(), nullptr);
    EXPECT_EQ(player.screen, nullptr);
}

} // namespace
} // namespace rvn::test
