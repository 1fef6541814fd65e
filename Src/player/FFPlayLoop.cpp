// The play thread: SDL started for one open (drivers, the host's window), the
// refresh loop and the handling of SDL's and the player's events.

#include <cstdlib>
#include <string>

#include "FFPlay.h"
#include "media/FFLog.h"
#include "platform/Exception.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace rvn {
namespace {

constexpr Uint32 SDL_INIT_FLAGS = SDL_INIT_TIMER | SDL_INIT_AUDIO | SDL_INIT_VIDEO | SDL_INIT_NOPARACHUTE;
constexpr Uint32 VIDEO_MODE_FLAGS = SDL_HWSURFACE | SDL_ASYNCBLIT | SDL_RESIZABLE | SDL_HWACCEL;

const char* AudioDriverName(TAudioDriver driver) {
    switch (driver) {
    case TAudioDriver::adPulse:
        return "pulse";
    case TAudioDriver::adAlsa:
        return "alsa";
    case TAudioDriver::adDummy:
        return "dummy";
    case TAudioDriver::adDisk:
        return "disk";
    default:
        return nullptr;
    }
}

const char* VideoDriverName(TVideoDriver driver) {
    switch (driver) {
    case TVideoDriver::vdX11:
    case TVideoDriver::vdGDI: // the other old name of X11
        return "x11";
    case TVideoDriver::vdDummy:
        return "dummy";
    default:
        return nullptr;
    }
}

void SetOrUnset(const char* name, const char* value) {
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

void LogDriver(TCustomPlayer* player, char* (*nameOf)(char*, int), const char* fmt) {
    char name[256] = {};
    if (nameOf(name, sizeof(name))) FFLogger().LogFmt(player, TLogLevel::llInfo, fmt, name);
}

int InitSubsystems(TSDLLoader& sdl, Uint32 flags) {
#if defined(__SANITIZE_ADDRESS__)
    // SDL's first init makes a mutex that no SDL_Quit frees; once SDL is
    // unloaded its owner is gone and the leak checker would call it ours.
    __lsan::ScopedDisabler keptForTheProcess;
#endif
    return sdl.SDL_Init(flags);
}

} // namespace

bool InitSDL(TCustomPlayer* player, TPlayerHost* host) {
    TSDLLoader& sdl = player->SDL;
    sdl.SDL_Quit();
    SetOrUnset("SDL_AUDIODRIVER", AudioDriverName(player->AudioDriver));
    SetOrUnset("SDL_VIDEODRIVER", player->DisableDisplay ? "dummy" : VideoDriverName(player->VideoDriver));
    // A window id left from another open would be adopted by a host-less one.
    const unsigned long window = host ? host->WindowId() : 0;
    if (window)
        setenv("SDL_WINDOWID", std::to_string(window).c_str(), 1);
    else
        unsetenv("SDL_WINDOWID");
    Uint32 flags = SDL_INIT_FLAGS;
    if (player->DisableAudio) flags &= ~SDL_INIT_AUDIO;
    const int result = InitSubsystems(sdl, flags);
    unsetenv("SDL_WINDOWID"); // SDL has read it
    if (result != 0) {
        player->ReportError(
            StrFmt("Could not initialize SDL with ScreenHandle(%lu): %s", window, sdl.SDL_GetError()), true);
        return false;
    }
    LogDriver(player, sdl.SDL_AudioDriverName, "using audio driver: %s");
    LogDriver(player, sdl.SDL_VideoDriverName, "using video driver: %s");
    for (const int type :
         {int(SDL_ACTIVEEVENT), int(SDL_MOUSEMOTION), int(SDL_SYSWMEVENT), int(SDL_USEREVENT)})
        sdl.SDL_EventState(static_cast<Uint8>(type), SDL_IGNORE);
    return true;
}

void refresh_loop_wait_event(TCustomPlayer* player, VideoState* is, SDL_Event* event) {
    TSDLLoader& sdl = player->SDL;
    double remaining_time = 0.0;
    sdl.SDL_PumpEvents();
    while (!sdl.SDL_PeepEvents(event, 1, SDL_GETEVENT, SDL_ALLEVENTS)) {
        if (remaining_time > 0.0) av_usleep(static_cast<unsigned>(remaining_time * 1000000.0));
        remaining_time = REFRESH_RATE;
        if (player->ExitRequested()) return;
        {
            TPlayerLocked locked(player);
            if (player->CurrentState() == is &&
                (!is->paused || is->force_refresh || !is->paused_seek_state.Is(TPausedSeek::None) ||
                 !is->open_paused_state.Is(TOpenPaused::None)))
                video_refresh(player, is, &remaining_time);
            player->AfterRefresh(player->CurrentState());
        }
        player->RunRangeAction();
        sdl.SDL_PumpEvents();
    }
}

namespace {

// A new size of the host's window: a new surface of that size.
bool resize_surface(TCustomPlayer* player, VideoState* is, const SDL_ResizeEvent& resize) {
    TSDLLoader& sdl = player->SDL;
    {
        std::lock_guard display(player->DisplayLock);
        player->screen = sdl.SDL_SetVideoMode(std::min(MAX_WINDOW_WIDTH, resize.w),
                                              std::min(MAX_WINDOW_HEIGHT, resize.h), 32, VIDEO_MODE_FLAGS);
    }
    if (!player->screen) {
        FFLogger().LogText(player, TLogLevel::llFatal, "Failed to set video mode");
        return false;
    }
    player->ScreenWidth = player->screen->w;
    player->ScreenHeight = player->screen->h;
    is->width = player->screen->w;
    is->height = player->screen->h;
    is->force_refresh = true;
    return true;
}

// One event for the open state; false when the loop is to end.
bool handle_event(TCustomPlayer* player, VideoState* is, const SDL_Event& event) {
    switch (event.type) {
    case SDL_QUIT:
    case FF_QUIT_EVENT:
        return false;
    case SDL_VIDEORESIZE:
        // A window squeezed to nothing keeps its surface.
        return event.resize.w <= 0 || event.resize.h <= 0 || resize_surface(player, is, event.resize);
    case SDL_VIDEOEXPOSE:
    case FF_RELAYOUT_EVENT:
        is->force_refresh = true;
        return true;
    case FF_ALLOC_EVENT:
        if (event.user.data1 == is) alloc_picture(player, is);
        return true;
    default:
        return true;
    }
}

} // namespace

void event_loop(TCustomPlayer* player) {
    player->play_thread_started = true;
    SDL_Event event;
    for (bool play = true; play;) {
        refresh_loop_wait_event(player, player->CurrentState(), &event);
        TPlayerLocked locked(player);
        VideoState* is = player->CurrentState();
        play = is && !player->ExitRequested() && handle_event(player, is, event);
    }
    // Not under the player lock: the close waits for the read thread, which
    // may wait for the host's thread, whose calls take that lock.
    do_exit(player);
    TPlayerLocked locked(player);
    player->ResetPlayOptions();
}

} // namespace rvn
