/*
 * Runs user hooks on video frames before and after filtering or encoding work, and feeds the
 * preview. Modules named by a path plus arguments are loaded into a process-wide cache, configured
 * into a list, run on each picture and released together. Callbacks on the converter object get
 * either the raw picture or an RGB bitmap, which is written back into the picture when the
 * callback wants that. The output side works on a copy and reports through bitmapValid whether the
 * bitmap still matches it, so that the preview can skip a second conversion.
 */
#include "converter/FrameHook.h"

#include <dlfcn.h>

#include <map>
#include <mutex>

#include "converter/FFmpeg.h"
#include "media/AVUtilStubs.h"
#include "media/FFLog.h"
#include "platform/DynLib.h"
#include "platform/ReadFileGuard.h"

namespace rvn {
namespace {

// Modules are loaded once per process and stay loaded: entries of finished
// conversions may have left pointers into them behind (log contexts, threads).
struct TModuleCache {
    std::mutex lock;
    std::map<std::string, void*> handles;
    // Paths in the order of their first load, which the map, sorted by path, cannot give.
    std::vector<std::string> order;
};

TModuleCache& ModuleCache() {
    static auto* cache = new TModuleCache; // never freed: modules outlive static destruction
    return *cache;
}

// The module at path, loaded on first use; nullptr (logged) when it cannot be.
// Loaded by its path as given: neither the working folder nor PATH change.
void* LoadHookModule(const std::string& path) {
    TModuleCache& cache = ModuleCache();
    // Held through the load as well as the lookup, so two threads asking for one path cannot both
    // add it to order.
    std::lock_guard guard(cache.lock);
    if (const auto found = cache.handles.find(path); found != cache.handles.end()) return found->second;
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        // Read once into a variable, because dlerror() clears the message it returns; it may also
        // be null.
        const char* text = ::dlerror();
        av_log(nullptr, AV_LOG_ERROR, "%s\n", text ? text : "cannot load the module");
        return nullptr;
    }
    cache.handles.emplace(path, module);
    cache.order.push_back(path);
    return module;
}

// A missing symbol gives a null pointer, not an error; the caller decides which entry points it
// can do without.
template <class T> T Export(void* module, const char* name) {
    return reinterpret_cast<T>(::dlsym(module, name));
}

TFormatConverter& ConverterOf(TCustomFFmpeg& ff, bool inputSide) {
    return inputSide ? ff.InputHookConverter : ff.OutputHookConverter;
}

// Returned by reference so that assigning nullptr to the result unhooks the callback on ff itself.
TVideoHookCallback& VideoHookOf(TCustomFFmpeg& ff, bool inputSide) {
    return inputSide ? ff.OnVideoInputHook : ff.OnVideoOutputHook;
}

void LogError(TCustomFFmpeg& ff, const std::string& text) {
    FFLogger().LogText(&ff, TLogLevel::llError, text);
}

// A new frame with buffers of its own holding a copy of the picture.
AVFramePtr CopyPicture(const AVFrame& frame) {
    AVFramePtr copy(av_frame_alloc());
    if (!copy) return nullptr;
    // Format and size must be set before av_frame_get_buffer(), which works out the planes from
    // them. av_frame_copy_props() carries over metadata only, so the pixels are copied separately,
    // honouring the line size of each frame.
    copy->format = frame.format;
    copy->width = frame.width;
    copy->height = frame.height;
    if (av_frame_get_buffer(copy.get(), 0) < 0 || av_frame_copy_props(copy.get(), &frame) < 0) return nullptr;
    av_image_copy(copy->data, copy->linesize, const_cast<const uint8_t**>(frame.data), frame.linesize,
                  static_cast<AVPixelFormat>(frame.format), frame.width, frame.height);
    return copy;
}

// Converts the picture for the preview unless the bitmap already shows it.
bool PreviewBitmapReady(TCustomFFmpeg& ff, const TPicture& picture, AVPixelFormat pixFmt,
                        const TColourDetails& colours, int width, int height, bool bitmapValid) {
    if (bitmapValid) return true;
    if (ff.OutputHookConverter.ToRGB(picture, pixFmt, width, height, true, colours)) return true;
    LogError(ff, ff.OutputHookConverter.LastError);
    return false;
}

// Shows the bitmap in the preview window; false when the window is gone.
bool ShowInWindow(TCustomFFmpeg& ff, int64_t pts) {
    try {
        return ff.Preview.Previewer()->Show(ff.OutputHookConverter.Bitmap(), pts);
    } catch (const std::exception& e) {
        LogError(ff, std::string("Error occurs preview window: ") + e.what());
        return false;
    }
}

} // namespace

// A single '|' anywhere makes it the only separator, so words may then hold spaces: "a.so|x y"
// gives "a.so" and "x y", while "a.so x y" gives three words. Empty words are dropped, and an
// empty value gives an empty list, which frame_hook_add refuses.
std::vector<std::string> SplitHookArguments(const std::string& value) {
    const char separator = value.find('|') != std::string::npos ? '|' : ' ';
    std::vector<std::string> words;
    size_t start = 0;
    // With "a|b" (size 3) start goes 0, 2, 4 and the loop ends. After a trailing separator start
    // equals the size, which yields an empty word that is skipped.
    while (start <= value.size()) {
        size_t end = value.find(separator, start);
        if (end == std::string::npos) end = value.size();
        if (end > start) words.push_back(value.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

// The first word is the module path, the rest are its arguments. Returns 0, or a negative value
// with the list unchanged; a module that loaded stays in the cache even when its hook is refused.
int frame_hook_add(TFrameHookList& list, std::vector<std::string> words) {
    if (words.empty()) return AVERROR(ENOENT);
    const std::string& path = words.front();
    // The limit counts the path too, hence the one less in the message.
    if (words.size() > MaxFrameHookWords) {
        av_log(nullptr, AV_LOG_ERROR, "Too many arguments for %s: at most %d\n", path.c_str(),
               static_cast<int>(MaxFrameHookWords) - 1);
        return AVERROR(E2BIG);
    }
    void* module = LoadHookModule(path);
    if (!module) return -1;
    // The loader maps the file without an open that the read guard sees; the
    // run must not write it while the module runs (a write beneath a mapping
    // kills the process).
    ReadFileGuard::AddInput(ModuleFileName(module));

    auto entry = std::make_unique<TFrameHookEntry>();
    entry->Configure = Export<TFrameHookConfigure>(module, "Configure");
    entry->Process = Export<TFrameHookProcess>(module, "Process");
    entry->Release = Export<TFrameHookRelease>(module, "Release");
    // Process is required, Configure only when there are arguments to hand over, and Release is
    // optional.
    if (!entry->Process) {
        av_log(nullptr, AV_LOG_ERROR, "Failed to find Process entrypoint in %s\n", path.c_str());
        return AVERROR(ENOENT);
    }
    if (!entry->Configure && words.size() > 1) {
        av_log(nullptr, AV_LOG_ERROR, "Failed to find Configure entrypoint in %s\n", path.c_str());
        return AVERROR(ENOENT);
    }
    // The words must be in their final place before Argv takes pointers into them: short strings
    // keep their text inside the string object, so moving or resizing Words later would leave Argv
    // dangling. The entry lives on the heap, so adding it to the list moves only its pointer.
    entry->Words = std::move(words);
    for (std::string& word : entry->Words)
        entry->Argv.push_back(word.data());
    // Ends the array with null as for main(); the count passed to Configure leaves it out, so
    // "a.so|x" gives a count of 2 and 3 elements.
    entry->Argv.push_back(nullptr);
    if (entry->Configure && entry->Configure(&entry->Context, static_cast<int>(entry->Words.size()),
                                             entry->Argv.data(), FrameHookVersion) != 0) {
        av_log(nullptr, AV_LOG_ERROR, "Failed to Configure %s\n", entry->Words.front().c_str());
        return AVERROR(EINVAL);
    }
    list.push_back(std::move(entry));
    return 0;
}

// Hooks run in the order they were added, each on the picture as the one before left it.
void frame_hook_process(const TFrameHookList& list, TPicture* picture, AVPixelFormat pixFmt, int width,
                        int height, int64_t pts) {
    for (const auto& entry : list)
        entry->Process(entry->Context, picture, pixFmt, width, height, pts);
}

// Ends the hooks' contexts but unloads no module. The list is emptied, so a second call does
// nothing.
void frame_hook_release(TFrameHookList& list) {
    for (const auto& entry : list)
        if (entry->Release) entry->Release(entry->Context);
    list.clear();
}

// Returns a copy taken under the lock, in load order. It includes modules whose hook was refused
// after loading.
std::vector<std::string> LoadedFrameHookModules() {
    TModuleCache& cache = ModuleCache();
    std::lock_guard guard(cache.lock);
    return cache.order;
}

void pre_process_video_frame(TCustomFFmpeg& ff, InputStream& ist, AVFrame& frame, int64_t pts) {
    // Counted before the early return, so numbering keeps in step with the frames even while no
    // hook is set.
    const int frameNumber = ++ist.hook_frame_number;
    if (!ff.OnFrameInputHook && !ff.OnVideoInputHook && !ff.FrameHooksInUse) return;
    // The decoder may still refer to the picture's buffers (reference frames):
    // the hooks must change a copy of their own.
    if (av_frame_make_writable(&frame) < 0) {
        LogError(ff, "memory malloc error in pre_process_video_frame().");
        return;
    }
    // Taken only after the frame was made writable, since that step may replace its buffers and
    // leave earlier plane pointers on the shared ones.
    TPicture picture = TPicture::FromFrame(frame);
    const auto pixFmt = static_cast<AVPixelFormat>(frame.format);
    if (ff.OnFrameInputHook)
        ff.OnFrameInputHook(ff, &picture, pixFmt, frameNumber, frame.width, frame.height, pts);
    // Module hooks run only on frames for which no OnVideoInputHook is set; once that callback is
    // unhooked, later frames go to them.
    if (ff.OnVideoInputHook)
        DispatchVideoHook(ff, true, picture, pixFmt, TColourDetails::FromFrame(frame), frame.width,
                          frame.height, pts, frameNumber);
    else if (ff.FrameHooksInUse)
        frame_hook_process(ff.FrameHooks, &picture, pixFmt, frame.width, frame.height, pts);
}

// Returns the copy the hooks worked on, leaving frame untouched. A null result means that no
// output hook is set or that the copy failed; the second case is logged.
AVFramePtr DispatchOutputHooks(TCustomFFmpeg& ff, const AVFrame& frame, int frameNumber, int64_t pts,
                               bool& bitmapValid) {
    bitmapValid = false;
    if (!ff.OnVideoOutputHook && !ff.OnFrameOutputHook) return nullptr;
    AVFramePtr copy = CopyPicture(frame);
    if (!copy) {
        LogError(ff, "hook buf malloc error.");
        return nullptr;
    }
    TPicture picture = TPicture::FromFrame(*copy);
    const auto pixFmt = static_cast<AVPixelFormat>(copy->format);
    // The bitmap hook comes first here, unlike on the input side, so OnFrameOutputHook sees the
    // picture with its changes.
    if (ff.OnVideoOutputHook)
        bitmapValid = DispatchVideoHook(ff, false, picture, pixFmt, TColourDetails::FromFrame(*copy),
                                        copy->width, copy->height, pts, frameNumber);
    if (ff.OnFrameOutputHook)
        ff.OnFrameOutputHook(ff, &picture, pixFmt, frameNumber, copy->width, copy->height, pts);
    return copy;
}

// Converts the picture to RGB, lets the callback draw on the bitmap and writes the result back. A
// failed conversion in either direction also removes the callback, so the error is not repeated
// for every frame.
bool DispatchVideoHook(TCustomFFmpeg& ff, bool inputSide, const TPicture& picture, AVPixelFormat pixFmt,
                       const TColourDetails& colours, int width, int height, int64_t pts, int frameNumber) {
    TFormatConverter& converter = ConverterOf(ff, inputSide);
    TVideoHookCallback& hook = VideoHookOf(ff, inputSide);
    if (!converter.ToRGB(picture, pixFmt, width, height, true, colours)) {
        LogError(ff, converter.LastError);
        hook = nullptr;
        return false;
    }
    if (!hook) return true;
    // Writing back is the default: a callback that leaves update alone has its drawing applied.
    bool update = true;
    bool stopHook = false;
    try {
        hook(ff, converter.Bitmap(), frameNumber, pts, update, stopHook);
    } catch (const std::exception& e) {
        LogError(ff, std::string("Error occurs VideoHook event: ") + e.what());
        // After an exception the bitmap may be half drawn, so it is not written back; the callback
        // itself stays set.
        update = false;
    }
    bool bitmapValid = true;
    if (update) {
        converter.BitmapToPicture();
        // A picture that was converted (not used in place) goes back into the
        // frame's own format.
        if (converter.CurrentPicture() == converter.GetPicture() &&
            !converter.FromRGB(picture, pixFmt, width, height, colours)) {
            LogError(ff, converter.LastError);
            hook = nullptr;
        }
    } else if (ff.Preview.Flags().Any()) {
        bitmapValid = false; // the bitmap may hold drawing that the picture has not
    }
    // Applied after the write-back, so the frame on which the callback asks to stop still keeps
    // its changes.
    if (stopHook) hook = nullptr;
    return bitmapValid;
}

// Hands the output picture to the bitmap event or the preview window, at most once per interval.
// BeginStep and EndStep bracket the call even when no preview is due.
void DispatchPreview(TCustomFFmpeg& ff, const TPicture& picture, AVPixelFormat pixFmt,
                     const TColourDetails& colours, int width, int height, bool bitmapValid, int64_t pts,
                     int frameNumber) {
    bool changed = false;
    const TPreviewFlags flags = ff.Preview.BeginStep(changed);
    const int64_t now = ff.Now();
    TPreviewFlags failed;
    // The comparison is strict: with LastTime 1000 and Interval 100, a frame at 1100 is passed
    // over and one at 1101 is shown.
    if (now - ff.Preview.LastTime > ff.Preview.Interval) {
        // The bitmap event takes precedence; the window is served only when the event is not in
        // use.
        const bool useBitmapEvent = flags.Bitmap && ff.OnPreviewBitmap;
        if (useBitmapEvent || flags.Window) {
            // A change reported by BeginStep forces a new conversion even if the hook left a
            // matching bitmap.
            bool ok =
                PreviewBitmapReady(ff, picture, pixFmt, colours, width, height, bitmapValid && !changed);
            if (ok && useBitmapEvent)
                ff.OnPreviewBitmap(ff, ff.OutputHookConverter.Bitmap(), frameNumber, pts);
            else if (ok)
                ok = ShowInWindow(ff, pts);
            // Set after a failure too, so the next attempt waits a full interval. Only the flag of
            // the route taken can be marked as failed, and EndStep receives it.
            ff.Preview.LastTime = now;
            (useBitmapEvent ? failed.Bitmap : failed.Window) = !ok;
        }
    }
    ff.Preview.EndStep(failed);
}

} // namespace rvn
