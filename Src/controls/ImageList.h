#pragma once
// A list of images of one size, as toolbars, menus and image boxes share them.
// Each image keeps its alpha channel; its disabled look is made once, when it
// is added, by greying it as the program greys every disabled picture.

#include <QIcon>
#include <QImage>
#include <QObject>

#include <vector>

class QPainter;

namespace rvn {

class TImageList : public QObject {
    Q_OBJECT

  public:
    TImageList(int width, int height, QObject* parent = nullptr);

    int Width() const { return width_; }
    int Height() const { return height_; }
    int Count() const { return static_cast<int>(images_.size()); }

    // Cuts the strip into images of the list's size, left to right (a rest
    // narrower than Width is dropped) and appends them. A strip without an
    // alpha channel takes maskColor, when valid, as transparent. Returns the
    // index of the first image added, -1 when none was.
    int AddStrip(const QImage& strip, const QColor& maskColor = QColor());
    void Clear();

    // Null images and an empty icon for an index outside the list.
    QImage Image(int index) const;
    QImage DisabledImage(int index) const;
    // The image with its disabled look as the icon's Disabled mode.
    QIcon Icon(int index) const;
    // Draws the image, or its disabled look, with its top-left corner at (x, y).
    void Draw(QPainter& painter, int x, int y, int index, bool enabled = true) const;

  signals:
    void Changed();

  private:
    struct TEntry {
        QImage Normal;
        QImage Disabled;
    };
    const TEntry* Entry(int index) const;

    int width_;
    int height_;
    std::vector<TEntry> images_;
};

// The look of a disabled picture: grey brightened by 10, then blended 40 %
// toward white; alpha is kept.
QImage GrayedImage(const QImage& image);

} // namespace rvn
