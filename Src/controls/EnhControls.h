#pragma once
// Small controls of the windows: an image box that shows one image of an image
// list, a combo box that says when its list drops down, and the hidden control
// that receives the command lines handed over by another instance of the program.

#include <QComboBox>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

#include "controls/ImageList.h"
#include "platform/SingleInstance.h"

namespace rvn {

// Shows image ImageIndex of Images at its top-left corner, greyed while the
// box is disabled; nothing without a list or with index -1.
class TImageFromList : public QWidget {
    Q_OBJECT

  public:
    explicit TImageFromList(QWidget* parent = nullptr);

    TImageList* Images() const { return images_; }
    void SetImages(TImageList* images);
    int ImageIndex() const { return imageIndex_; }
    void SetImageIndex(int index);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    QPointer<TImageList> images_;
    QMetaObject::Connection imagesChanged_;
    int imageIndex_ = -1;
};

// A combo box that raises OnDropDown just before its list is shown, so that
// the list can be brought up to date first.
class TDropDownComboBox : public QComboBox {
    Q_OBJECT

  public:
    using QComboBox::QComboBox;

    std::function<void()> OnDropDown;

    void showPopup() override;
};

// A hidden widget that listens for hand-offs of a second instance. Each
// hand-off sets Text (every word followed by "\r\n") and Lines (the words,
// whole even when they hold line breaks) and raises OnChange(Text) once, in the
// main thread. A hand-off still queued when the widget is freed is dropped.
// The main thread must run the calls queued with QueueInMainThread.
class TTextCmd : public QWidget {
    Q_OBJECT

  public:
    using TTextNotifyEvent = std::function<void(const QString& str)>;

    explicit TTextCmd(QWidget* parent = nullptr, const std::string& socketPath = InstanceSocketPath());
    ~TTextCmd() override;

    // False when its socket could not be made (see TInstanceListener).
    bool Listening() const { return listener_->Listening(); }
    QString LastError() const { return QString::fromStdString(listener_->LastError()); }

    const QString& Text() const { return text_; }
    const QStringList& Lines() const { return lines_; }

    TTextNotifyEvent OnChange;

  private:
    void Receive(const std::vector<std::string>& words);

    QString text_;
    QStringList lines_;
    // Queued hand-offs reach the widget through this; it dies with the widget.
    std::shared_ptr<TTextCmd*> self_;
    // Declared last: its thread is joined before the rest goes.
    std::unique_ptr<TInstanceListener> listener_;
};

} // namespace rvn
