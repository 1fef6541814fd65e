#pragma once
// The preview of a conversion: the frames being encoded, at most once per
// preview interval, in a small window of their own. The conversion thread
// decides what to show; all window work runs on the main thread, through a
// small window interface that the user interface registers at start-up.
// Without one (headless) previews are dropped.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/Bitmap.h"

namespace rvn {

// A preview window, made and used on the main thread only. It copies what it
// is given: the bitmap changes after Paint returns.
class TPreviewWindow {
  public:
    virtual ~TPreviewWindow() = default;
    // The first call sizes the window to the bitmap, centres it on the screen
    // and shows it; later calls keep its size and draw at the top left corner.
    virtual void Paint(const TBitmap& bitmap, const std::string& caption) = 0;
};

// Makes a window that calls closed() when the user closes it.
using TPreviewWindowFactory = std::function<std::unique_ptr<TPreviewWindow>(std::function<void()> closed)>;
// Registers the window maker (an empty one: headless). Any thread.
void SetPreviewWindowFactory(TPreviewWindowFactory factory);

// The window of one conversion, made on the first frame shown. Once the user
// closed it, it stays closed.
class TPreviewer {
  public:
    TPreviewer() = default;
    // Frees the window on the main thread, waiting for it.
    ~TPreviewer();
    TPreviewer(const TPreviewer&) = delete;
    TPreviewer& operator=(const TPreviewer&) = delete;

    // Paints the bitmap with the time as caption on the main thread, waiting
    // for it. False once the window was closed (or none can be made).
    bool Show(const TBitmap& bitmap, int64_t pts);
    bool Closed() const { return closed_; }

  private:
    void Paint(const TBitmap& bitmap, int64_t pts); // main thread

    std::atomic<bool> closed_{false};
    std::unique_ptr<TPreviewWindow> window_; // main thread only
};

// The process-wide lock of every conversion's preview flags and previewer.
// Never held while waiting for the main thread or while a callback runs.
std::mutex& PreviewLock();

// Which previews a conversion makes.
struct TPreviewFlags {
    bool Window = false; // show the preview window
    bool Bitmap = false; // raise the preview-bitmap callback
    bool Any() const { return Window || Bitmap; }
};

// The preview flags and previewer of one conversion, under PreviewLock.
class TPreviewState {
  public:
    // Owner side, any thread. Clearing the window flag frees the previewer.
    void SetFlags(TPreviewFlags flags);
    TPreviewFlags Flags() const;

    // Dispatch side, the conversion thread. Takes the flags and whether they
    // were changed from outside since the last step.
    TPreviewFlags BeginStep(bool& changed);
    // The previewer, made on first use.
    std::shared_ptr<TPreviewer> Previewer();
    // Clears the flags of the previews that failed in this step.
    void EndStep(TPreviewFlags failed);
    // Forgets the previewer (the window goes with it); the flags stay.
    void Reset();

    // Minimum time between two previews, in microseconds.
    std::atomic<int64_t> Interval{100000};
    // When the last preview was made; conversion thread only.
    int64_t LastTime = 0;

  private:
    // The previewer leaves the lock in the returned pointer: its window is
    // freed on the main thread, which must not happen under the lock.
    [[nodiscard]] std::shared_ptr<TPreviewer> Store(TPreviewFlags flags);

    TPreviewFlags flags_;
    bool changed_ = false;
    std::shared_ptr<TPreviewer> previewer_;
};

} // namespace rvn
