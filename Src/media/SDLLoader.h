#pragma once
// TSDLLoader: one SDL 1.2 library per object, its entry points as fields. SDL
// keeps one video surface per process, so no two loaders hold the same file.

#include <cstddef>
#include <string>

#include <SDL.h>

#include "platform/DynLib.h"

// SDL 1.2 maps these two to the C library by macro; as fields they are bound to
// the C library's getenv and setenv.
#undef SDL_getenv
#undef SDL_putenv

// X(field, export): the field is typed by the export's prototype and bound to it.
#define RVN_SDL_ENTRIES(X)                                                                                   \
    X(SDL_Linked_Version, SDL_Linked_Version)                                                                \
    X(SDL_Init, SDL_Init)                                                                                    \
    X(SDL_Quit, SDL_Quit)                                                                                    \
    X(SDL_getenv, getenv)                                                                                    \
    X(SDL_putenv, setenv)                                                                                    \
    X(SDL_GetError, SDL_GetError)                                                                            \
    X(SDL_OpenAudio, SDL_OpenAudio)                                                                          \
    X(SDL_PauseAudio, SDL_PauseAudio)                                                                        \
    X(SDL_CloseAudio, SDL_CloseAudio)                                                                        \
    X(SDL_MixAudio, SDL_MixAudio)                                                                            \
    X(SDL_PumpEvents, SDL_PumpEvents)                                                                        \
    X(SDL_PeepEvents, SDL_PeepEvents)                                                                        \
    X(SDL_PushEvent, SDL_PushEvent)                                                                          \
    X(SDL_EventState, SDL_EventState)                                                                        \
    X(SDL_GetVideoInfo, SDL_GetVideoInfo)                                                                    \
    X(SDL_SetVideoMode, SDL_SetVideoMode)                                                                    \
    X(SDL_UpdateRect, SDL_UpdateRect)                                                                        \
    X(SDL_WM_SetCaption, SDL_WM_SetCaption)                                                                  \
    X(SDL_MapRGB, SDL_MapRGB)                                                                                \
    X(SDL_FillRect, SDL_FillRect)                                                                            \
    X(SDL_CreateYUVOverlay, SDL_CreateYUVOverlay)                                                            \
    X(SDL_LockYUVOverlay, SDL_LockYUVOverlay)                                                                \
    X(SDL_UnlockYUVOverlay, SDL_UnlockYUVOverlay)                                                            \
    X(SDL_DisplayYUVOverlay, SDL_DisplayYUVOverlay)                                                          \
    X(SDL_FreeYUVOverlay, SDL_FreeYUVOverlay)                                                                \
    X(SDL_CreateMutex, SDL_CreateMutex)                                                                      \
    X(SDL_mutexP, SDL_mutexP)                                                                                \
    X(SDL_mutexV, SDL_mutexV)                                                                                \
    X(SDL_DestroyMutex, SDL_DestroyMutex)                                                                    \
    X(SDL_CreateCond, SDL_CreateCond)                                                                        \
    X(SDL_DestroyCond, SDL_DestroyCond)                                                                      \
    X(SDL_CondSignal, SDL_CondSignal)                                                                        \
    X(SDL_CondWaitTimeout, SDL_CondWaitTimeout)                                                              \
    X(SDL_CondWait, SDL_CondWait)                                                                            \
    X(SDL_CreateThread, SDL_CreateThread)                                                                    \
    X(SDL_WaitThread, SDL_WaitThread)                                                                        \
    X(SDL_AudioDriverName, SDL_AudioDriverName)                                                              \
    X(SDL_VideoDriverName, SDL_VideoDriverName)

#define RVN_SDL_FIELD(field, symbol) decltype(&::symbol) field = nullptr;

namespace rvn {

inline constexpr const char* SDLLibraryFileName = "libSDL-1.2.so.0";

class TSDLLoader {
  public:
    TSDLLoader() = default;
    ~TSDLLoader() { Unload(); }
    TSDLLoader(const TSDLLoader&) = delete;
    TSDLLoader& operator=(const TSDLLoader&) = delete;

    // Loads FileName from Path (or by the system's search when Path lacks it)
    // and binds every entry. Never raises: a failure gives false and LastErrMsg.
    bool Load(const std::string& path, const std::string& fileName);
    bool Loaded() const { return handle_ && bound_; }
    void Unload();

    // The full name asked for when loaded, empty otherwise.
    const std::string& FileName() const { return fileName_; }
    TModuleHandle Handle() const { return handle_; }
    bool Bound() const { return bound_; }
    SDL_version Version() const { return version_; }
    const std::string& LastErrMsg() const { return lastErrMsg_; }
    // How many entry fields are set: all of them while loaded, none otherwise.
    std::size_t BoundCount() const;

    RVN_SDL_ENTRIES(RVN_SDL_FIELD)

  private:
    void Bind(const std::string& libFileName);
    void ClearEntries();
    void UnloadHeld();

    std::string fileName_;
    std::string identity_; // the file's real path: the key in the list of held files
    TModuleHandle handle_ = nullptr;
    bool bound_ = false;
    SDL_version version_{};
    std::string lastErrMsg_;
};

} // namespace rvn
