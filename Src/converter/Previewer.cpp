/*
 * Moves preview pictures from the conversion thread to a window on the main thread and keeps track
 * of which previews are still wanted. A step takes the flags with BeginStep, paints through
 * Previewer and Show, and reports failures to EndStep, while SetFlags may change the flags from
 * another thread in between. Flags and previewer share PreviewLock; the window factory has a lock
 * of its own.
 */
#include "converter/Previewer.h"

#include "media/FFUtils.h"
#include "platform/Exception.h"
#include "platform/MainThread.h"

namespace rvn {
namespace {

struct TFactorySlot {
    std::mutex lock;
    TPreviewWindowFactory factory;
};

TFactorySlot& FactorySlot() {
    static TFactorySlot slot;
    return slot;
}

} // namespace

void SetPreviewWindowFactory(TPreviewWindowFactory factory) {
    std::lock_guard guard(FactorySlot().lock);
    FactorySlot().factory = std::move(factory);
}

TPreviewer::~TPreviewer() {
    try {
        RunInMainThread([this] { window_.reset(); });
    } catch (...) {
        ReportException("Closing the preview window failed", std::current_exception());
    }
}

bool TPreviewer::Show(const TBitmap& bitmap, int64_t pts) {
    if (closed_) return false;
    RunInMainThread([&] { Paint(bitmap, pts); });
    return !closed_;
}

void TPreviewer::Paint(const TBitmap& bitmap, int64_t pts) {
    if (closed_) return;
    if (!window_) {
        TPreviewWindowFactory factory;
        {
            std::lock_guard guard(FactorySlot().lock);
            // Copied out so that the factory runs without the slot's lock: one that registered
            // another factory would otherwise lock the same mutex twice.
            factory = FactorySlot().factory;
        }
        if (factory) window_ = factory([this] { closed_ = true; });
        if (!window_) {
            closed_ = true; // headless: nothing to show the frames in
            return;
        }
    }
    window_->Paint(bitmap, FormatAVTime(pts));
}

std::mutex& PreviewLock() {
    static std::mutex lock;
    return lock;
}

void TPreviewState::SetFlags(TPreviewFlags flags) {
    // Declared before the guard and so destroyed after it: the last reference may close a window,
    // which waits for the main thread and must find PreviewLock released.
    std::shared_ptr<TPreviewer> dropped;
    std::lock_guard guard(PreviewLock());
    dropped = Store(flags);
    changed_ = true;
}

TPreviewFlags TPreviewState::Flags() const {
    std::lock_guard guard(PreviewLock());
    return flags_;
}

TPreviewFlags TPreviewState::BeginStep(bool& changed) {
    std::lock_guard guard(PreviewLock());
    changed = changed_;
    changed_ = false;
    return flags_;
}

std::shared_ptr<TPreviewer> TPreviewState::Previewer() {
    std::lock_guard guard(PreviewLock());
    if (!previewer_) previewer_ = std::make_shared<TPreviewer>();
    return previewer_;
}

void TPreviewState::EndStep(TPreviewFlags failed) {
    std::shared_ptr<TPreviewer> dropped;
    std::lock_guard guard(PreviewLock());
    // Starts from the current flags, not those BeginStep returned, so a change the owner made
    // during the step survives.
    TPreviewFlags flags = flags_;
    if (failed.Window) flags.Window = false;
    if (failed.Bitmap) flags.Bitmap = false;
    dropped = Store(flags);
}

void TPreviewState::Reset() {
    std::shared_ptr<TPreviewer> dropped;
    std::lock_guard guard(PreviewLock());
    dropped = std::move(previewer_);
}

// A previewer whose window was closed goes too, so that setting the window
// flag again opens a new window.
std::shared_ptr<TPreviewer> TPreviewState::Store(TPreviewFlags flags) {
    std::shared_ptr<TPreviewer> dropped;
    if (!flags.Window || (previewer_ && previewer_->Closed())) dropped = std::move(previewer_);
    flags_ = flags;
    return dropped;
}

} // namespace rvn
