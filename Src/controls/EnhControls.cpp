/*
 * Shows one picture of a shared image list, raises an event before a combo box opens, and passes
 * words handed over by another instance to the main thread. The words arrive in the listener's
 * callback, cross over through QueueInMainThread and end in Receive, which replaces the lines and
 * the text before it raises OnChange.
 */
#include "controls/EnhControls.h"

#include "controls/ImageList.h"
#include "platform/MainThread.h"

#include <QEvent>
#include <QPainter>

namespace rvn {

TImageFromList::TImageFromList(QWidget* parent) : QWidget(parent) {}

void TImageFromList::SetImages(TImageList* images) {
    if (images_ == images) return;
    // The old list may live on in other controls; still connected, its changes would go on
    // repainting this box.
    disconnect(imagesChanged_);
    images_ = images;
    if (images) imagesChanged_ = connect(images, &TImageList::Changed, this, qOverload<>(&QWidget::update));
    update();
}

void TImageFromList::SetImageIndex(int index) {
    if (imageIndex_ == index) return;
    imageIndex_ = index;
    update();
}

void TImageFromList::paintEvent(QPaintEvent*) {
    if (!images_ || imageIndex_ < 0) return;
    QPainter painter(this);
    images_->Draw(painter, 0, 0, imageIndex_, isEnabled());
}

void TImageFromList::changeEvent(QEvent* event) {
    if (event->type() == QEvent::EnabledChange) update();
    QWidget::changeEvent(event);
}

void TDropDownComboBox::showPopup() {
    if (OnDropDown) OnDropDown();
    QComboBox::showPopup();
}

TTextCmd::TTextCmd(QWidget* parent, const std::string& socketPath)
    : QWidget(parent), self_(std::make_shared<TTextCmd*>(this)) {
    setObjectName(QStringLiteral("TTextCmd"));
    hide();
    listener_ = std::make_unique<TInstanceListener>(
        [self = std::weak_ptr<TTextCmd*>(self_)](std::vector<std::string> words) {
            QueueInMainThread([self, words = std::move(words)] {
                // The queued call holds only a weak pointer, so one that runs after the widget's
                // end finds nothing to lock.
                if (const auto alive = self.lock()) (*alive)->Receive(words);
            });
        },
        socketPath);
}

TTextCmd::~TTextCmd() {
    listener_.reset(); // no hand-off arrives any more
}

void TTextCmd::Receive(const std::vector<std::string>& words) {
    lines_.clear();
    text_.clear();
    for (const std::string& word : words) {
        lines_.append(QString::fromStdString(word));
        text_ += lines_.back() + QStringLiteral("\r\n");
    }
    if (OnChange) OnChange(text_);
}

} // namespace rvn
