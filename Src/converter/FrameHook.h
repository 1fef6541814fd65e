#pragma once
// Outside code that sees every video picture of a conversion: frame-hook
// modules (shared libraries named by the option "vhook") and the owner's
// callbacks. The input side runs right after decoding, before the filters; the
// output side right before encoding, followed by the preview.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "media/FFUtils.h"
#include "platform/Bitmap.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
#include <libavutil/samplefmt.h>
}

namespace rvn {

class TCustomFFmpeg;
struct InputStream;

// What a frame-hook module exports (C linkage, looked up by these names).
// "Configure" gets the argument words (the module path first) and the version
// 63; it stores its context through the first argument and returns 0 when it
// can work. It may be missing when no argument follows the path.
extern "C" {
using TFrameHookConfigure = int (*)(void** context, int argc, char* argv[], int version);
// "Process" gets each picture (pixel format in the libraries' numbering) and
// may change its pixels in place. Required.
using TFrameHookProcess = void (*)(void* context, TPicture* picture, int pixFmt, int width, int height,
                                   int64_t pts);
// "Release" frees the context. Optional.
using TFrameHookRelease = void (*)(void* context);
}
inline constexpr int FrameHookVersion = 63;

// One use of a module: its entry points, its context and the argument words,
// which the module may keep pointers into until it is released.
struct TFrameHookEntry {
    TFrameHookConfigure Configure = nullptr;
    TFrameHookProcess Process = nullptr;
    TFrameHookRelease Release = nullptr;
    void* Context = nullptr;
    std::vector<std::string> Words;
    std::vector<char*> Argv;
};
using TFrameHookList = std::vector<std::unique_ptr<TFrameHookEntry>>;

// The words of a "vhook" value: split at "|" when it holds one, else at blanks;
// empty words are skipped. The first word is the module path.
std::vector<std::string> SplitHookArguments(const std::string& value);
// At most this many words fit the argument vector (the last slot stays null).
inline constexpr size_t MaxFrameHookWords = 63;

// Loads the module words[0] (once per process: modules stay loaded), puts its
// file into the read set of the runs in progress, resolves its entry points,
// configures a new entry with the words and appends it.
// 0, or -2 (no words, no "Process", or arguments without "Configure"), -1
// (the module cannot be loaded), -22 ("Configure" failed); failures are logged.
int frame_hook_add(TFrameHookList& list, std::vector<std::string> words);
// Calls "Process" of every entry in list order.
void frame_hook_process(const TFrameHookList& list, TPicture* picture, AVPixelFormat pixFmt, int width,
                        int height, int64_t pts);
// Calls "Release" of every entry and empties the list.
void frame_hook_release(TFrameHookList& list);
// The paths of the modules loaded so far, in the order they were loaded.
std::vector<std::string> LoadedFrameHookModules();

// The owner's callbacks; the sender is the converter.
using TVideoHookCallback = std::function<void(TCustomFFmpeg& sender, TBitmap& bitmap, int frameNumber,
                                              int64_t pts, bool& update, bool& stopHook)>;
using TFrameHookCallback = std::function<void(TCustomFFmpeg& sender, TPicture* picture, AVPixelFormat pixFmt,
                                              int frameNumber, int width, int height, int64_t pts)>;
using TAudioHookCallback = std::function<void(TCustomFFmpeg& sender, int64_t pts, AVFrame* frame, int size,
                                              int sampleRate, int channels, AVSampleFormat sampleFormat)>;
using TPreviewBitmapCallback =
    std::function<void(TCustomFFmpeg& sender, const TBitmap& bitmap, int frameNumber, int64_t pts)>;

// What the encoder component's hook and preview events carry.
struct THookInfo {
    int TaskIndex = 0;
    TBitmap* Bitmap = nullptr;
    int FrameNumber = 0;
    int64_t PTS = 0;
    bool Update = true;    // in and out
    bool StopHook = false; // in and out
};
struct TFrameHookInfo {
    int TaskIndex = 0;
    int FrameNumber = 0;
    TPicture* Picture = nullptr;
    int PixFmt = AV_PIX_FMT_NONE;
    int Width = 0;
    int Height = 0;
    int64_t PTS = 0;
};
struct TPreviewInfo {
    int TaskIndex = 0;
    const TBitmap* Bitmap = nullptr;
    int FrameNumber = 0;
    int64_t PTS = 0;
};

// Input side, for every decoded video picture before it enters the filters.
// When any input hook is in use the picture is first given buffers of its own
// (copied when the decoder still refers to them), then the frame input hook,
// the video input hook or, without one, the frame-hook modules change it.
void pre_process_video_frame(TCustomFFmpeg& ff, InputStream& ist, AVFrame& frame, int64_t pts);

// Output side, for a picture about to be encoded: when an output hook is set,
// a copy of the picture is hooked and returned for encoding (the picture itself,
// which may be encoded again as a duplicate, stays as it is). bitmapValid tells
// whether the output-side bitmap now shows the returned picture. Null when no
// output hook is set or the copy cannot be made.
AVFramePtr DispatchOutputHooks(TCustomFFmpeg& ff, const AVFrame& frame, int frameNumber, int64_t pts,
                               bool& bitmapValid);

// Converts the picture (YUV read with the matrix and range of `colours`) into
// the bitmap of that side's converter and runs that side's video hook; the
// hook's drawing goes back into the picture, in the same matrix and range, when
// it asks for it. A failed conversion or a stop request switches the hook off
// for the rest of the conversion. Returns whether the bitmap shows the picture.
bool DispatchVideoHook(TCustomFFmpeg& ff, bool inputSide, const TPicture& picture, AVPixelFormat pixFmt,
                       const TColourDetails& colours, int width, int height, int64_t pts, int frameNumber);

// At most once per preview interval: the preview-bitmap callback when that
// flag is set and a callback exists, else the preview window. A picture the
// output-side bitmap does not show yet is converted with the matrix and range
// of `colours`. A failure switches that preview off for the rest of the
// conversion.
void DispatchPreview(TCustomFFmpeg& ff, const TPicture& picture, AVPixelFormat pixFmt,
                     const TColourDetails& colours, int width, int height, bool bitmapValid, int64_t pts,
                     int frameNumber);

} // namespace rvn
