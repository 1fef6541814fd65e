// A frame-hook module for the tests: it draws a solid box into every picture
// and counts what it is asked to do. Built in variants that lack "Process",
// lack "Configure", or refuse every configuration.
//
// Arguments after the path: "x=N", "y=N", "w=N", "h=N" place the box (by
// default the middle half of the picture), "luma=N" sets its brightness
// (default 235, white); other words are only recorded.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "converter/FrameHook.h"

namespace {

struct TBox {
    int x = -1, y = -1, w = -1, h = -1;
    int luma = 235;
};

std::mutex gLock;
int gConfigured = 0;
int gProcessed = 0;
int gReleased = 0;
int gVersion = 0;
std::vector<std::string> gArguments;

[[maybe_unused]] void ReadWord(TBox& box, const char* word) {
    const char* equals = std::strchr(word, '=');
    if (!equals) return;
    const std::string name(word, equals);
    const int value = std::atoi(equals + 1);
    if (name == "x") box.x = value;
    if (name == "y") box.y = value;
    if (name == "w") box.w = value;
    if (name == "h") box.h = value;
    if (name == "luma") box.luma = value;
}

// Sets the bytes of a rectangle of a plane (bytesPerPixel bytes per pixel).
[[maybe_unused]] void FillRect(uint8_t* plane, int linesize, int x, int y, int w, int h, int bytesPerPixel,
                               uint8_t value) {
    for (int row = y; row < y + h; ++row)
        std::memset(plane + static_cast<ptrdiff_t>(row) * linesize + x * bytesPerPixel, value,
                    static_cast<size_t>(w * bytesPerPixel));
}

// Chroma shifts of the planar 8-bit YUV formats; false for other formats.
[[maybe_unused]] bool PlanarYUV(int pixFmt, int& shiftX, int& shiftY) {
    switch (pixFmt) {
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUVJ420P:
        shiftX = shiftY = 1;
        return true;
    case AV_PIX_FMT_YUV422P:
    case AV_PIX_FMT_YUVJ422P:
        shiftX = 1;
        shiftY = 0;
        return true;
    case AV_PIX_FMT_YUV444P:
    case AV_PIX_FMT_YUVJ444P:
        shiftX = shiftY = 0;
        return true;
    default:
        return false;
    }
}

[[maybe_unused]] int PackedBytesPerPixel(int pixFmt) {
    switch (pixFmt) {
    case AV_PIX_FMT_BGRA:
    case AV_PIX_FMT_RGBA:
    case AV_PIX_FMT_ARGB:
    case AV_PIX_FMT_ABGR:
    case AV_PIX_FMT_BGR0:
    case AV_PIX_FMT_RGB0:
    case AV_PIX_FMT_0RGB:
    case AV_PIX_FMT_0BGR:
        return 4;
    case AV_PIX_FMT_BGR24:
    case AV_PIX_FMT_RGB24:
        return 3;
    default:
        return 0;
    }
}

} // namespace

extern "C" {

#ifndef RVN_HOOK_WITHOUT_CONFIGURE
int Configure(void** context, int argc, char* argv[], int version) {
    std::lock_guard guard(gLock);
    ++gConfigured;
    gVersion = version;
    gArguments.assign(argv, argv + argc);
#ifdef RVN_HOOK_FAILING_CONFIGURE
    (void)context;
    return 1;
#else
    auto* box = new TBox;
    for (int i = 1; i < argc; ++i)
        ReadWord(*box, argv[i]);
    *context = box;
    return 0;
#endif
}
static_assert(std::is_same_v<decltype(&Configure), rvn::TFrameHookConfigure>);
#endif

#ifndef RVN_HOOK_WITHOUT_PROCESS
void Process(void* context, rvn::TPicture* picture, int pixFmt, int width, int height, int64_t) {
    {
        std::lock_guard guard(gLock);
        ++gProcessed;
    }
    const TBox box = context ? *static_cast<TBox*>(context) : TBox();
    const int x = box.x >= 0 ? box.x : width / 4, y = box.y >= 0 ? box.y : height / 4;
    const int w = std::min(box.w >= 0 ? box.w : width / 2, width - x);
    const int h = std::min(box.h >= 0 ? box.h : height / 2, height - y);
    if (w <= 0 || h <= 0) return;
    int shiftX = 0, shiftY = 0;
    if (PlanarYUV(pixFmt, shiftX, shiftY)) {
        FillRect(picture->data[0], picture->linesize[0], x, y, w, h, 1, static_cast<uint8_t>(box.luma));
        for (int plane = 1; plane <= 2; ++plane)
            FillRect(picture->data[plane], picture->linesize[plane], x >> shiftX, y >> shiftY, w >> shiftX,
                     h >> shiftY, 1, 128);
    } else if (const int bytes = PackedBytesPerPixel(pixFmt)) {
        FillRect(picture->data[0], picture->linesize[0], x, y, w, h, bytes, static_cast<uint8_t>(box.luma));
    }
}
static_assert(std::is_same_v<decltype(&Process), rvn::TFrameHookProcess>);
#endif

void Release(void* context) {
    std::lock_guard guard(gLock);
    ++gReleased;
    delete static_cast<TBox*>(context);
}
static_assert(std::is_same_v<decltype(&Release), rvn::TFrameHookRelease>);

// What the tests read back.
void TestHookCounts(int* configured, int* processed, int* released) {
    std::lock_guard guard(gLock);
    *configured = gConfigured;
    *processed = gProcessed;
    *released = gReleased;
}

// The version and the words of the last Configure call, the words joined by "\n".
int TestHookLastConfigure(char* words, int size) {
    std::lock_guard guard(gLock);
    std::string joined;
    for (const std::string& word : gArguments)
        joined += (joined.empty() ? "" : "\n") + word;
    std::snprintf(words, static_cast<size_t>(size), "%s", joined.c_str());
    return gVersion;
}

} // extern "C"
