/*
 * Runs and paints a toolbar push button with a glyph, a caption, a group state, a drop-down menu
 * and auto-repeat. Mouse events and shortcuts lead to Click, which toggles the group state, opens
 * the menu or raises the click, and paintEvent draws whatever state_ then holds. Glyph images are
 * made per state on first use, kept in lists shared by buttons of the same glyph size, and dropped
 * by Invalidate when a glyph property changes. The process has at most one hot button, held beside
 * a poll timer that MouseEntered starts and MouseLeft stops. A linked action copies its properties
 * into the button, and SetDown writes the checked state back.
 */
#include "controls/TB97Ctls.h"

#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

#include "controls/SysColors.h"

namespace rvn {

namespace {

// Milliseconds between two looks at the pointer while a button is hot, eight a second.
constexpr int HotPollInterval = 125;

QColor Face() {
    return SysColor(TSysColor::BtnFace);
}
QColor Light() {
    return SysColor(TSysColor::BtnHighlight);
}
QColor Shadow() {
    return SysColor(TSysColor::BtnShadow);
}

// The process-wide hot button and the timer that notices the mouse leaving it.
struct THotTracking {
    QPointer<TToolbarButton97> Hot;
    QTimer Poll;
};

// Made on first use and never deleted, so a button destroyed late in the process can still reach
// it.
THotTracking& Hot() {
    static THotTracking* tracking = [] {
        auto* t = new THotTracking;
        t->Poll.setInterval(HotPollInterval);
        return t;
    }();
    return *tracking;
}

// The image with its transparent colour (its bottom-left pixel) made clear.
QImage WithTransparentColour(const QImage& image) {
    // Gives 32-bit pixels, which the loop below needs to treat a scan line as an array of QRgb.
    QImage result = image.convertToFormat(QImage::Format_ARGB32);
    // An image with its own alpha channel keeps it, and a null image has no corner pixel to read.
    if (image.hasAlphaChannel() || result.isNull()) return result;
    const QRgb key = result.pixel(0, result.height() - 1);
    for (int y = 0; y < result.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(result.scanLine(y));
        for (int x = 0; x < result.width(); ++x)
            if (line[x] == key) line[x] = 0;
    }
    return result;
}

// The etched disabled look: the glyph's shape in highlight, offset one pixel,
// under it in shadow; the transparent colour, white and silver are background.
QImage EtchedImage(const QImage& up, const QImage& original) {
    QImage shape(up.size(), QImage::Format_ARGB32);
    shape.fill(Qt::transparent);
    // The key is read from the original because up already has that colour cleared.
    const QRgb key = original.pixel(0, original.height() - 1);
    QImage result(up.size(), QImage::Format_ARGB32);
    result.fill(Qt::transparent);
    for (int y = 0; y < up.height(); ++y)
        for (int x = 0; x < up.width(); ++x) {
            const QRgb p = original.pixel(x, y);
            const bool background = qAlpha(up.pixel(x, y)) == 0 || p == key || (p & 0xFFFFFF) == 0xFFFFFF ||
                                    (p & 0xFFFFFF) == 0xC0C0C0;
            if (background) continue;
            // The highlight of a pixel in the last column or row would fall outside the image and
            // is dropped: in a 16 by 16 glyph, (15, 15) gets none.
            if (x + 1 < up.width() && y + 1 < up.height()) result.setPixel(x + 1, y + 1, Light().rgb());
            shape.setPixel(x, y, Shadow().rgb());
        }
    // The shadow shape goes on last, so it covers the highlight wherever the two overlap.
    QPainter painter(&result);
    painter.drawImage(0, 0, shape);
    return result;
}

// The press that closes a drop-down menu on its own button is not passed on to
// the button, where it would press it (and open the menu) again.
class TNoReplayOnButton : public QObject {
  public:
    explicit TNoReplayOnButton(QWidget* button) : button_(button) {}

  protected:
    // An open popup receives presses outside itself too, so the check is made in global
    // coordinates. Returning false lets the menu handle the press as usual and close; only its
    // replay to the widget below is suppressed.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonPress && button_) {
            const QPoint at = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
            if (QRect(button_->mapToGlobal(QPoint(0, 0)), button_->size()).contains(at))
                static_cast<QWidget*>(watched)->setAttribute(Qt::WA_NoMouseReplay);
        }
        return false;
    }

  private:
    QPointer<QWidget> button_;
};

} // namespace

// A checkerboard: (0, 0) takes the highlight and (1, 0) the face colour. The even size lets copies
// join without a seam when the image is used as a brush.
QImage HighlightPattern(const QColor& face, const QColor& highlight) {
    QImage pattern(8, 8, QImage::Format_RGB32);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            pattern.setPixel(x, y, (x % 2) == (y % 2) ? highlight.rgb() : face.rgb());
    return pattern;
}

// ---- TAction.

void TAction::SetImageIndex(int value) {
    // An unchanged value emits nothing, so linked buttons are not updated needlessly.
    if (imageIndex_ == value) return;
    imageIndex_ = value;
    emit changed();
}

void TAction::SetHelpContext(int value) {
    if (helpContext_ == value) return;
    helpContext_ = value;
    emit changed();
}

// ---- Glyph lists.

int TGlyphList::AddMasked(const QImage& image, const QImage& mask) {
    // A larger image is accepted and cropped from its top left; a smaller one is refused. A null
    // mask means that there is no mask.
    if (image.width() < width_ || image.height() < height_ ||
        (!mask.isNull() && (mask.width() < width_ || mask.height() < height_)))
        throw EInvalidOperation(SInvalidImageSize);
    // The first freed slot is reused, and indices already handed out do not move. With slots used,
    // free, used the result is 1; with three used ones a slot is appended and the result is 3.
    auto slot = std::find(used_.begin(), used_.end(), false);
    const int index = static_cast<int>(slot - used_.begin());
    if (slot == used_.end()) {
        used_.push_back(false);
        images_.emplace_back();
    }
    QImage copy = image.copy(0, 0, width_, height_).convertToFormat(QImage::Format_ARGB32);
    if (copy.isNull()) throw EInvalidOperation(SReplaceImage);
    if (!mask.isNull()) {
        // Set mask pixels (not black) are transparent.
        for (int y = 0; y < height_; ++y)
            for (int x = 0; x < width_; ++x)
                if ((mask.pixel(x, y) & 0xFFFFFF) != 0) copy.setPixel(x, y, 0);
    }
    // The slot is marked used only after the copy succeeded, so a throw above leaves it free for
    // the next call.
    images_[index] = copy;
    used_[index] = true;
    ++count_;
    return index;
}

// A negative, unknown or already freed index is ignored, so count_ drops once per image and
// callers may pass -1 for a slot they never filled. The slot itself stays in the vector, which
// keeps the other indices valid.
void TGlyphList::Delete(int index) {
    if (index < 0 || index >= static_cast<int>(used_.size()) || !used_[index]) return;
    used_[index] = false;
    images_[index] = QImage();
    --count_;
}

// The cache owns the list. Since it is held by pointer, its address stays the same when lists_
// grows.
TGlyphList* TGlyphCache::GetList(int width, int height) {
    for (const auto& list : lists_)
        if (list->Width() == width && list->Height() == height) return list.get();
    lists_.push_back(std::make_unique<TGlyphList>(width, height));
    return lists_.back().get();
}

// Destroys the list once it holds no images. A caller deletes its own slots first and must not use
// the pointer afterwards.
void TGlyphCache::ReturnList(TGlyphList* list) {
    if (list && list->Count() == 0)
        std::erase_if(lists_, [list](const std::unique_ptr<TGlyphList>& l) { return l.get() == list; });
}

TGlyphCache& GlyphCache() {
    static TGlyphCache cache;
    return cache;
}

// ---- TButtonGlyph.

TButtonGlyph::~TButtonGlyph() {
    // Cleared first because Invalidate would otherwise call back into the button while it is being
    // destroyed.
    OnChange = nullptr;
    Invalidate();
    QObject::disconnect(imagesLink_);
}

// Gives the cached images back, after which StateImage builds them anew on demand. The slots are
// emptied before ReturnList, which looks at the count to decide whether the list can go. OnChange
// is raised even if nothing was cached, since the appearance may have changed.
void TButtonGlyph::Invalidate() {
    if (list_) {
        for (int& slot : slots_) {
            list_->Delete(slot);
            slot = -1;
        }
        GlyphCache().ReturnList(list_);
        list_ = nullptr;
    }
    if (OnChange) OnChange();
}

void TButtonGlyph::SetGlyph(const QImage& value) {
    glyph_ = value;
    // A strip of square-ish images: as many glyphs as it is heights wide.
    if (!value.isNull() && value.height() > 0 && value.width() % value.height() == 0) {
        // A 48 by 16 strip gives 3 glyphs. A 96 by 16 one would give 6, more than the limit of 5,
        // and is taken as a single wide glyph. A 40 by 16 image does not divide evenly and never
        // gets here, so it keeps the count set before.
        const int count = value.width() / value.height();
        numGlyphs_ = count > 5 ? 1 : std::max(1, count);
    } else if (value.isNull()) {
        numGlyphs_ = 1;
    }
    Invalidate();
}

void TButtonGlyph::SetGlyphMask(const QImage& value) {
    glyphMask_ = value;
    Invalidate();
}

void TButtonGlyph::SetImages(TImageList* value) {
    QObject::disconnect(imagesLink_);
    images_ = value;
    // The connection has no context object that would end it, and the lambda holds this, so both
    // the destructor and the next SetImages must disconnect it.
    if (value) imagesLink_ = QObject::connect(value, &TImageList::Changed, [this] { Invalidate(); });
    Invalidate();
}

void TButtonGlyph::SetImageIndex(int value) {
    if (imageIndex_ == value) return;
    imageIndex_ = value;
    // The index has no effect on a strip glyph, so nothing is dropped or repainted without an
    // image list.
    if (images_) Invalidate();
}

void TButtonGlyph::SetNumGlyphs(TNumGlyphs97 value) {
    // The lower limit also keeps the division in Size from dividing by zero.
    numGlyphs_ = std::clamp(value, 1, 5);
    Invalidate();
}

void TButtonGlyph::SetOldDisabledStyle(bool value) {
    oldDisabledStyle_ = value;
    Invalidate();
}

// An image list takes precedence over the glyph strip. An empty size tells StateImage that there
// is nothing to draw.
QSize TButtonGlyph::Size() const {
    if (images_)
        return images_->Image(imageIndex_).isNull() ? QSize() : QSize(images_->Width(), images_->Height());
    if (glyph_.isNull()) return QSize();
    // A 48 by 16 strip of 3 glyphs gives 16 by 16, the size by which the shared list is chosen.
    return QSize(glyph_.width() / (images_ ? 1 : numGlyphs_), glyph_.height());
}

QImage TButtonGlyph::MakeStateImage(TButtonState97 state) const {
    if (images_) {
        if (state == bsDisabled) return images_->DisabledImage(imageIndex_);
        return images_->Image(imageIndex_);
    }
    const QSize size = Size();
    const auto part = [&](int index) {
        const QRect r(index * size.width(), 0, size.width(), size.height());
        if (glyphMask_.isNull()) return WithTransparentColour(glyph_.copy(r));
        // With a mask, its white pixels are the transparent ones.
        QImage image = glyph_.copy(r).convertToFormat(QImage::Format_ARGB32);
        const QImage mask = glyphMask_.copy(r);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (x < mask.width() && y < mask.height() && (mask.pixel(x, y) & 0xFFFFFF) == 0xFFFFFF)
                    image.setPixel(x, y, 0);
        return image;
    };
    // The state's numeric value is the index of its part in the strip. A state beyond the strip
    // falls back to part 0, and the disabled one is derived from it by graying or etching.
    const int index = static_cast<int>(state);
    if (index < numGlyphs_) return part(index);
    if (state == bsDisabled) {
        const QImage up = part(0);
        if (oldDisabledStyle_) return GrayedImage(up);
        return EtchedImage(up, glyph_.copy(0, 0, size.width(), size.height()));
    }
    return part(0);
}

// Each state's image is made the first time it is asked for and then found through its slot, where
// -1 means not made yet. The size check comes first, so no list is requested for an empty glyph.
QImage TButtonGlyph::StateImage(TButtonState97 state) {
    const QSize size = Size();
    if (size.isEmpty()) return QImage();
    if (!list_) list_ = GlyphCache().GetList(size.width(), size.height());
    int& slot = slots_[state];
    // Transparency is already in the image's alpha, so no mask is passed. If AddMasked throws, the
    // slot keeps its -1.
    if (slot < 0) slot = list_->AddMasked(MakeStateImage(state), QImage());
    return list_->Image(slot);
}

// ---- TToolbarButton97.

TToolbarButton97::TToolbarButton97(QWidget* parent) : QWidget(parent), color_(Face()) {
    resize(23, 22);
    setAttribute(Qt::WA_Hover);
    glyph_.OnChange = [this] { update(); };
    // The first button connects the shared timer and the application's state.
    static bool connected = false;
    // Done once per process, however many buttons are made. It connects to qApp, so the
    // application object must exist before the first button.
    if (!connected) {
        connected = true;
        QObject::connect(&Hot().Poll, &QTimer::timeout, [] {
            THotTracking& t = Hot();
            // The pointer clears itself when the button is destroyed, and then there is nothing
            // left to watch.
            if (!t.Hot) return t.Poll.stop();
            // widgetAt gives the topmost widget, so a popup or window covering the button also
            // counts as leaving it. MouseLeft ignores the call while the button is held down.
            if (QApplication::widgetAt(QCursor::pos()) != t.Hot) t.Hot->MouseLeft();
        });
        QObject::connect(qApp, &QGuiApplication::applicationStateChanged, [](Qt::ApplicationState state) {
            THotTracking& t = Hot();
            if (state != Qt::ApplicationActive && t.Hot && !t.Hot->ShowBorderWhenInactive())
                t.Hot->MouseLeft();
        });
    }
}

TToolbarButton97::~TToolbarButton97() {
    // Done here because the QPointer clears itself only later, in the base class destructors.
    if (Hot().Hot == this) {
        Hot().Hot = nullptr;
        Hot().Poll.stop();
    }
}

QString TToolbarButton97::Version() {
    return TDock97::Version();
}

// The look when no press is in progress. Disabled wins over down, and down over hover, so a down
// button under the mouse rests in bsExclusive.
TButtonState97 TToolbarButton97::RestingState() const {
    if (!isEnabled()) return bsDisabled;
    if (down_) return bsExclusive;
    return mouseInControl_ ? bsMouseIn : bsUp;
}

void TToolbarButton97::Redraw() {
    update();
}

// The old link goes first, which disconnects the previous action. A null action leaves the button
// unlinked with the values last copied into it.
void TToolbarButton97::SetAction(TAction* action) {
    actionLink_.reset();
    if (action) {
        actionLink_ = std::make_unique<TToolbarButton97ActionLink>(this, action);
        actionLink_->Update(true);
    }
}

// ---- TToolbarButton97ActionLink.

TToolbarButton97ActionLink::TToolbarButton97ActionLink(TToolbarButton97* client, TAction* action)
    : client_(client), action_(action) {
    changed_ = QObject::connect(action, &QAction::changed, client, [this] { Update(false); });
}

TToolbarButton97ActionLink::~TToolbarButton97ActionLink() {
    // The button outlives the link when SetAction replaces it, so the connection would not end by
    // itself here.
    QObject::disconnect(changed_);
}

// A property counts as linked while the button's value equals the action's; the two tests below
// follow the same rule.
bool TToolbarButton97ActionLink::IsCheckedLinked() const {
    return action_ && client_->Down() == action_->isChecked();
}

bool TToolbarButton97ActionLink::IsHelpContextLinked() const {
    return action_ && client_->HelpContext() == action_->HelpContext();
}

bool TToolbarButton97ActionLink::IsImageIndexLinked() const {
    return action_ && client_->ImageIndex() == action_->ImageIndex();
}

// With checkDefaults, as on linking, Down, HelpContext and ImageIndex are copied only if the
// button still has their defaults. A button with image 4 linked to an action with image 7 keeps 4
// at first and takes 7 at the action's next change. The other properties are copied in both cases.
void TToolbarButton97ActionLink::Update(bool checkDefaults) {
    if (!action_) return;
    client_->SetCaption(action_->text());
    client_->setEnabled(action_->isEnabled());
    client_->setToolTip(action_->toolTip());
    client_->setVisible(action_->isVisible());
    if (!checkDefaults || !client_->Down()) client_->SetDown(action_->isChecked());
    if (!checkDefaults || client_->HelpContext() == 0) client_->SetHelpContext(action_->HelpContext());
    if (!checkDefaults || client_->ImageIndex() == -1) client_->SetImageIndex(action_->ImageIndex());
}

void TToolbarButton97ActionLink::Execute() {
    if (action_) action_->trigger();
}

void TToolbarButton97::SetAlignment(Qt::Alignment value) {
    alignment_ = value;
    Redraw();
}

// A group is the set of siblings with the same nonzero index; the same number under another parent
// is a different group.
void TToolbarButton97::RaiseOthersInGroup() {
    if (!parentWidget() || groupIndex_ == 0) return;
    for (QObject* child : parentWidget()->children())
        if (auto* other = dynamic_cast<TToolbarButton97*>(child);
            other && other != this && other->groupIndex_ == groupIndex_ && other->down_) {
            // Written directly because SetDown would refuse to raise a button whose group may not
            // be all up.
            other->down_ = false;
            other->state_ = other->RestingState();
            other->update();
        }
}

// The flag is a property of the whole group, so it is copied to the siblings that share the index.
void TToolbarButton97::SetAllowAllUp(bool value) {
    allowAllUp_ = value;
    if (!parentWidget() || groupIndex_ == 0) return;
    for (QObject* child : parentWidget()->children())
        if (auto* other = dynamic_cast<TToolbarButton97*>(child); other && other->groupIndex_ == groupIndex_)
            other->allowAllUp_ = value;
}

void TToolbarButton97::SetCaption(const QString& value) {
    caption_ = value;
    UpdateShortcuts();
    Redraw();
}

void TToolbarButton97::SetCancel(bool value) {
    cancel_ = value;
    UpdateShortcuts();
}

void TToolbarButton97::SetDefault(bool value) {
    default_ = value;
    UpdateShortcuts();
}

// isVisible is also false when an ancestor is hidden, so a button on a closed tool window does not
// react to its keys.
bool TToolbarButton97::CanTakeKeys() const {
    return isEnabled() && isVisible() && parentWidget() && parentWidget()->isEnabled();
}

// The caption's accelerator, Enter for a Default button and Esc for a Cancel one.
void TToolbarButton97::UpdateShortcuts() {
    // The set is rebuilt from nothing, so the accelerator of an earlier caption does not linger.
    shortcuts_.clear();
    std::vector<QKeySequence> keys;
    // "&Open" yields Alt+O; a caption without an ampersand yields an empty sequence, which is
    // skipped.
    if (const QKeySequence mnemonic = QKeySequence::mnemonic(caption_); !mnemonic.isEmpty())
        keys.push_back(mnemonic);
    // Qt treats the main Return key and the keypad's Enter as two keys.
    if (default_) keys.insert(keys.end(), {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)});
    if (cancel_) keys.push_back(QKeySequence(Qt::Key_Escape));
    for (const QKeySequence& key : keys) {
        auto shortcut = std::make_unique<QShortcut>(key, this);
        // The key works wherever the focus is within the button's active window.
        shortcut->setContext(Qt::WindowShortcut);
        QObject::connect(shortcut.get(), &QShortcut::activated, this, [this] {
            if (CanTakeKeys()) Click();
        });
        shortcuts_.push_back(std::move(shortcut));
    }
}

void TToolbarButton97::SetColor(const QColor& value) {
    color_ = value;
    Redraw();
}

void TToolbarButton97::SetDisplayMode(TButtonDisplayMode value) {
    displayMode_ = value;
    Redraw();
}

void TToolbarButton97::SetDown(bool value) {
    // Only a button in a group can be down.
    if (groupIndex_ == 0) value = false;
    if (value == down_) return;
    // The last button down in a group stays down unless all may be up.
    if (down_ && !allowAllUp_) return;
    // Set before the action is told: setChecked makes the action emit changed, which comes back
    // through Update to SetDown and must find the value already equal there, or the calls would
    // not end.
    down_ = value;
    state_ = RestingState();
    if (value) RaiseOthersInGroup();
    if (TAction* action = Action(); action && action->isCheckable() && action->isChecked() != value)
        action->setChecked(value);
    update();
}

void TToolbarButton97::SetGroupIndex(int value) {
    groupIndex_ = value;
    // A button that joins a group while down raises the one that was down there.
    if (down_) RaiseOthersInGroup();
}

void TToolbarButton97::SetDropdownAlways(bool value) {
    dropdownAlways_ = value;
    Redraw();
}

void TToolbarButton97::SetDropdownArrow(bool value) {
    dropdownArrow_ = value;
    Redraw();
}

void TToolbarButton97::SetDropdownArrowWidth(int value) {
    value = std::max(7, value);
    // Resized by the difference, so the main part keeps its width: 34 pixels with an arrow of 9
    // become 37 with one of 12. The old width is needed for this and is overwritten only
    // afterwards.
    if (dropdownCombo_) resize(std::max(1, width() + value - dropdownArrowWidth_), height());
    dropdownArrowWidth_ = value;
    Redraw();
}

void TToolbarButton97::SetDropdownCombo(bool value) {
    if (value == dropdownCombo_) return;
    dropdownCombo_ = value;
    // The 2 extra pixels are the same ones InArrowPart and paintEvent count beside the arrow. With
    // an arrow width of 9, a 23-pixel button becomes 34 wide.
    const int change = dropdownArrowWidth_ + 2;
    resize(std::max(1, width() + (value ? change : -change)), height());
    Redraw();
}

void TToolbarButton97::SetDropdownMenu(QMenu* value) {
    dropdownMenu_ = value;
    Redraw();
}

void TToolbarButton97::SetFlat(bool value) {
    flat_ = value;
    // The attribute promises Qt that every pixel is painted, so this condition must match the one
    // under which paintEvent fills the background. SetOpaque uses it too.
    setAttribute(Qt::WA_OpaquePaintEvent, opaque_ || !flat_);
    Redraw();
}

void TToolbarButton97::SetGlyph(const QImage& value) {
    glyph_.SetGlyph(value);
}

void TToolbarButton97::SetHighlightWhenDown(bool value) {
    highlightWhenDown_ = value;
    Redraw();
}

void TToolbarButton97::SetLayout(TButtonLayout value) {
    layout_ = value;
    Redraw();
}

void TToolbarButton97::SetMargin(int value) {
    margin_ = value;
    Redraw();
}

void TToolbarButton97::SetNoBorder(bool value) {
    noBorder_ = value;
    Redraw();
}

void TToolbarButton97::SetOpaque(bool value) {
    opaque_ = value;
    setAttribute(Qt::WA_OpaquePaintEvent, opaque_ || !flat_);
    Redraw();
}

void TToolbarButton97::SetShowBorderWhenInactive(bool value) {
    showBorderWhenInactive_ = value;
    Redraw();
}

void TToolbarButton97::SetSpacing(int value) {
    spacing_ = value;
    Redraw();
}

void TToolbarButton97::SetWordWrap(bool value) {
    wordWrap_ = value;
    Redraw();
}

// ---- Hot tracking.

void TToolbarButton97::MouseEntered() {
    THotTracking& hot = Hot();
    // Both the enter event and a press come here, and a button that is already hot must not raise
    // OnMouseEnter again.
    if (hot.Hot == this) return;
    if (hot.Hot) hot.Hot->MouseLeft();
    if (!showBorderWhenInactive_ && QGuiApplication::applicationState() != Qt::ApplicationActive) return;
    if (!isEnabled()) return;
    hot.Hot = this;
    hot.Poll.start();
    mouseInControl_ = true;
    // A pressed or down button keeps its state; only the resting one changes to hover.
    if (state_ == bsUp) state_ = bsMouseIn;
    // Hover shows only as the border of a flat button or as a fifth glyph; otherwise no repaint is
    // needed.
    if (flat_ || glyph_.NumGlyphs() >= 5) update();
    if (OnMouseEnter) OnMouseEnter(this);
}

void TToolbarButton97::MouseLeft() {
    // A held button stays hot when the pointer leaves it; mouseReleaseEvent calls this again once
    // the hold is over.
    if (dragging_) return;
    THotTracking& hot = Hot();
    if (hot.Hot == this) {
        hot.Hot = nullptr;
        hot.Poll.stop();
    }
    // OnMouseExit is raised only after a matching entry.
    if (!mouseInControl_) return;
    mouseInControl_ = false;
    // During Click the pressed look stays, so the button remains sunken while its menu is open
    // even though the pointer is over the menu.
    if (state_ == bsMouseIn || (state_ == bsDown && !inClick_)) state_ = RestingState();
    if (flat_ || glyph_.NumGlyphs() >= 5) update();
    if (OnMouseExit) OnMouseExit(this);
}

void TToolbarButton97::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    MouseEntered();
}

void TToolbarButton97::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    MouseLeft();
}

void TToolbarButton97::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() != QEvent::EnabledChange) return;
    // Disabling ends a hover, a hold and a repeat at once, without raising OnMouseExit.
    if (!isEnabled()) {
        mouseInControl_ = false;
        dragging_ = false;
        if (repeatTimer_) repeatTimer_->stop();
        if (Hot().Hot == this) {
            Hot().Hot = nullptr;
            Hot().Poll.stop();
        }
    }
    state_ = RestingState();
    update();
}

// ---- Mouse and click.

bool TToolbarButton97::InArrowPart(int x) const {
    // Matches the split drawn by paintEvent: at a width of 34 and an arrow width of 9, the arrow
    // part starts at x = 23.
    return x >= width() - dropdownArrowWidth_ - 2;
}

void TToolbarButton97::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !isEnabled()) {
        if (OnMouseDown) OnMouseDown(this, event);
        return;
    }
    MouseEntered();
    // A plain drop-down button opens its menu wherever it is pressed, a combo only in its arrow
    // part.
    menuIsDown_ = UsesDropdown() && (!dropdownCombo_ || InArrowPart(event->position().toPoint().x()));
    // A down button that may not go up keeps its look, as the click will not raise it.
    if (state_ != bsExclusive || allowAllUp_) state_ = bsDown;
    update();
    // A press that opens the menu is not tracked, because Click below runs the menu to its end and
    // leaves the release nothing to do.
    if (!menuIsDown_) dragging_ = true;
    if (OnMouseDown) OnMouseDown(this, event);
    if (menuIsDown_) {
        Click();
    } else if (repeating_) {
        // A repeating button clicks on the press itself, then after repeatDelay_, then every
        // repeatInterval_; its release does not click.
        Click();
        if (!repeatTimer_) {
            repeatTimer_ = std::make_unique<QTimer>();
            QObject::connect(repeatTimer_.get(), &QTimer::timeout, this, [this] { RepeatTimerFired(); });
        }
        repeatTimer_->start(repeatDelay_);
    }
}

void TToolbarButton97::RepeatTimerFired() {
    repeatTimer_->setInterval(repeatInterval_);
    // Outside the button the ticks pass without a click but the timer runs on, so repeating
    // resumes when the pointer returns.
    if (dragging_ && isEnabled() && rect().contains(mapFromGlobal(QCursor::pos()))) Click();
}

void TToolbarButton97::mouseMoveEvent(QMouseEvent* event) {
    if (OnMouseMove) OnMouseMove(this, event);
    if (!dragging_) return;
    // The pressed look follows the pointer in and out of the button and shows whether a release at
    // that point would click.
    const TButtonState97 state =
        rect().contains(event->position().toPoint()) ? bsDown : (down_ ? bsExclusive : bsUp);
    if (state != state_) {
        state_ = state;
        update();
    }
}

void TToolbarButton97::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton) dragging_ = false;
    if (event->button() == Qt::LeftButton && dragging_) {
        // Cleared before MouseLeft is called below, which does nothing while dragging_ is set.
        dragging_ = false;
        if (repeatTimer_) repeatTimer_->stop();
        if (rect().contains(event->position().toPoint()) && !repeating_) {
            Click();
        } else {
            state_ = RestingState();
            update();
        }
        // Makes up for the leave that was ignored during the hold.
        if (!rect().contains(event->position().toPoint())) MouseLeft();
    }
    if (OnMouseUp) OnMouseUp(this, event);
}

void TToolbarButton97::mouseDoubleClickEvent(QMouseEvent* event) {
    // Double-clicking a button that is down raises only OnDblClick. Otherwise the second press of
    // a quick pair counts as an ordinary press, so rapid clicking loses none.
    if (down_ && event->button() == Qt::LeftButton) {
        if (OnDblClick) OnDblClick(this);
        return;
    }
    mousePressEvent(event);
}

void TToolbarButton97::Click() {
    // A handler in OnClick replaces the action's trigger; the two do not both run.
    const auto raiseClick = [this] {
        if (OnClick)
            OnClick(this);
        else if (actionLink_)
            actionLink_->Execute();
    };
    // A repeating button without a menu only raises the click: no group toggle, modal result or
    // change of state_, so it stays pressed between repeats.
    if (repeating_ && !UsesDropdown()) {
        raiseClick();
        return;
    }
    inClick_ = true;
    // Opening the menu from a combo's arrow must not toggle the button, so this is settled before
    // SetDown.
    const bool fromArrow = dropdownCombo_ && menuIsDown_;
    if (groupIndex_ != 0 && !fromArrow) SetDown(!down_);
    const bool showMenu = UsesDropdown() && (!dropdownCombo_ || menuIsDown_);
    if (showMenu) {
        // A plain drop-down button raises its click before the menu opens; on a combo the click
        // belongs to the main part alone.
        if (!dropdownCombo_) raiseClick();
        ShowDropdown();
    } else {
        // The dialog gets its result first, and the click handler still runs after it.
        if (modalResult_ != 0)
            if (auto* dialog = qobject_cast<QDialog*>(window())) dialog->done(modalResult_);
        raiseClick();
    }
    inClick_ = false;
    menuIsDown_ = false;
    state_ = RestingState();
    update();
}

void TToolbarButton97::ShowDropdown() {
    // Also needed when Click came from a shortcut, where no press has set it.
    menuIsDown_ = true;
    state_ = bsDown;
    // Painted at once rather than queued, so the button looks pressed before the menu appears.
    repaint();
    bool show = dropdownMenu_ != nullptr;
    bool removeClicks = true;
    // The handler may cancel the menu, or supply one and set show; hence the second look at
    // dropdownMenu_ afterwards.
    if (OnDropdown) OnDropdown(this, show, removeClicks);
    if (!show || !dropdownMenu_) return;
    // Where the menu opens depends on the side the toolbar is docked on.
    TDockPosition side = dpTop;
    for (QWidget* w = parentWidget(); w; w = w->parentWidget())
        if (auto* window = dynamic_cast<TCustomToolWindow97*>(w)) {
            // In a floating window, or outside any tool window, side stays dpTop and the menu
            // opens below the button.
            if (window->Docked()) side = window->DockedTo()->Position();
            break;
        }
    QPoint at = mapToGlobal(QPoint(0, height()));
    if (side == dpLeft) at = mapToGlobal(QPoint(width(), 0));
    // On a right dock the menu ends at the button's left edge: a menu 100 wide beside a button at
    // x = 500 opens at 400.
    if (side == dpRight) at = mapToGlobal(QPoint(0, 0)) - QPoint(dropdownMenu_->sizeHint().width(), 0);
    // The menu may be deleted while it runs, so it is checked again before its attribute is
    // restored.
    QPointer<QMenu> menu = dropdownMenu_;
    // The filter may set this attribute on the menu; restoring it keeps the effect to this one
    // showing.
    const bool replayed = menu->testAttribute(Qt::WA_NoMouseReplay);
    std::unique_ptr<TNoReplayOnButton> filter;
    if (removeClicks) {
        filter = std::make_unique<TNoReplayOnButton>(this);
        menu->installEventFilter(filter.get());
    }
    // Blocks until the menu closes. The filter must live that long, and Qt detaches it when it is
    // destroyed on return.
    menu->exec(at);
    if (menu) menu->setAttribute(Qt::WA_NoMouseReplay, replayed);
}

// ---- Painting.

void TToolbarButton97::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (opaque_ || !flat_) painter.fillRect(rect(), color_);
    const TButtonState97 state = isEnabled() ? state_ : bsDisabled;
    const bool pressed = state == bsDown || state == bsExclusive;
    // A flat button shows a border only while pressed, down or hovered.
    const bool border = !noBorder_ && (!flat_ || pressed || (mouseInControl_ && isEnabled()));
    const bool combo = dropdownCombo_ && UsesDropdown();
    QRect main = rect();
    QRect arrow;
    if (combo) {
        // At a width of 34 and an arrow width of 9 the arrow covers x 23 to 31 and the main part 0
        // to 22; the last two columns stay outside both.
        arrow = QRect(width() - 2 - dropdownArrowWidth_, 0, dropdownArrowWidth_, height());
        main.setRight(arrow.left() - 1);
    }
    // While a combo's menu is open only its arrow part looks pressed.
    const bool sunken = state == bsExclusive || (state == bsDown && !(combo && menuIsDown_));
    const auto drawBorder = [&](const QRect& r, bool in) {
        if (flat_) {
            DrawEdge(painter, r, in ? Shadow() : Light(), in ? Light() : Shadow());
        } else {
            const QColor dark = SysColor(TSysColor::WindowText);
            DrawEdge(painter, r, in ? dark : Light(), in ? Light() : dark);
            DrawEdge(painter, r.adjusted(1, 1, -1, -1), in ? Shadow() : Face(), in ? Face() : Shadow());
        }
    };
    if (border) {
        drawBorder(main, sunken);
        if (combo) drawBorder(arrow, menuIsDown_);
    }
    // The thickness of the border drawn above, so the face starts just inside it.
    const int inset = noBorder_ ? 0 : flat_ ? 1 : 2;
    const QRect face = main.adjusted(inset, inset, -inset, -inset);
    if (highlightWhenDown_ && state == bsExclusive && !(flat_ && mouseInControl_) && !menuIsDown_) {
        painter.setBrushOrigin(0, 0);
        painter.fillRect(face, QBrush(HighlightPattern(Face(), Light())));
    }
    // Glyph and caption, centred as a block, one pixel further when down.
    QRect content = face;
    const bool reserveArrow = UsesDropdown() && dropdownArrow_ && !combo;
    if (reserveArrow) content.setRight(content.right() - dropdownArrowWidth_);
    if (pressed) content.translate(1, 1);
    const QImage image = displayMode_ == dmTextOnly ? QImage() : glyph_.StateImage(state);
    const QString text = displayMode_ == dmGlyphOnly ? QString() : caption_;
    const QFontMetrics metrics(font());
    const QSize textSize = text.isEmpty() ? QSize() : metrics.size(Qt::TextSingleLine, text);
    const bool horizontal = layout_ == blGlyphLeft || layout_ == blGlyphRight;
    const int gap = !image.isNull() && !text.isEmpty() ? spacing_ : 0;
    const int blockLength =
        horizontal ? image.width() + gap + textSize.width() : image.height() + gap + textSize.height();
    const int available = horizontal ? content.width() : content.height();
    // A negative margin centres the block. With 21 pixels available and a block of 16, start is
    // (21 - 16 + 1) / 2 = 3: an odd leftover pixel goes before the block.
    const int start = margin_ >= 0 ? margin_ : (available - blockLength + 1) / 2;
    const bool glyphFirst = layout_ == blGlyphLeft || layout_ == blGlyphTop;
    // With the glyph on the right, start 5, text 30 wide and a gap of 4, the glyph lands at 39; on
    // the left, a 16-pixel glyph sits at 5 and the text at 25.
    const int glyphAt = glyphFirst ? start : start + textSize.width() + gap;
    const int textAt = glyphFirst ? start + image.width() + gap : start;
    if (!image.isNull()) {
        const QPoint at =
            horizontal ? QPoint(content.left() + (horizontal ? glyphAt : 0),
                                content.top() + (content.height() - image.height() + 1) / 2)
                       : QPoint(content.left() + (content.width() - image.width() + 1) / 2,
                                content.top() + (glyphFirst ? start : start + textSize.height() + gap));
        painter.drawImage(at, image);
    }
    if (!text.isEmpty()) {
        painter.setPen(isEnabled() ? palette().color(QPalette::ButtonText) : SysColor(TSysColor::GrayText));
        const QRect textRect =
            horizontal
                ? QRect(content.left() + textAt, content.top(), textSize.width(), content.height())
                : QRect(content.left(), content.top() + (glyphFirst ? start + image.height() + gap : start),
                        content.width(), textSize.height());
        painter.drawText(textRect,
                         Qt::AlignCenter | Qt::TextShowMnemonic | (wordWrap_ ? Qt::TextWordWrap : 0), text);
    }
    // The drop-down arrow: a 5 by 3 triangle pointing down.
    const auto drawArrow = [&](const QRect& area, int offset) {
        // The rows are 5, 3 and 1 pixels long, each starting one pixel further in; at a height of
        // 22 they lie at y 10 to 12.
        const int x = area.left() + (area.width() - 5) / 2 + offset;
        const int y = height() / 2 - 1 + offset;
        for (int row = 0; row < 3; ++row)
            painter.drawLine(x + row, y + row, x + 4 - row, y + row);
    };
    if (reserveArrow || combo) {
        // Without a combo the arrow takes the strip cut from content earlier, and so moves
        // sideways with it when the button is pressed.
        const QRect area = combo ? arrow : QRect(content.right() + 1, 0, dropdownArrowWidth_, height());
        if (isEnabled()) {
            painter.setPen(palette().color(QPalette::ButtonText));
            drawArrow(area, 0);
        } else {
            // The highlight copy is drawn first, one pixel down and right, so the shadow arrow
            // lies over it like an etched glyph.
            painter.setPen(Light());
            drawArrow(area, 1);
            painter.setPen(Shadow());
            drawArrow(area, 0);
        }
    }
}

} // namespace rvn
