/*
 * Cuts picture strips into ARGB images of one size and stores the greyed form beside each, so that
 * drawing only picks one of the two. AddStrip and Clear change the list and emit Changed. Lookups
 * go through Entry, whose null for an index outside the list becomes an empty result, or no
 * drawing at all.
 */
#include "controls/ImageList.h"

#include "controls/BitmapImage.h"
#include "engine/CommLib.h"

#include <QPainter>

namespace rvn {

namespace {

constexpr int DisabledGrayLevel = 10;
constexpr int DisabledDimPercent = 40;

QImage ToArgb(const QImage& image, const QColor& maskColor) {
    QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    if (image.hasAlphaChannel() || !maskColor.isValid()) return argb;
    // Both sides of the comparison get full alpha, so only red, green and blue decide a match.
    const QRgb key = maskColor.rgb() | 0xFF000000u;
    for (int y = 0; y < argb.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(argb.scanLine(y));
        for (int x = 0; x < argb.width(); ++x)
            if ((line[x] | 0xFF000000u) == key) line[x] = 0;
    }
    return argb;
}

} // namespace

QImage GrayedImage(const QImage& image) {
    return WithBitmapEffect(
        image, [](TBitmap& bitmap) { MakeGrayedBitmap(bitmap, DisabledGrayLevel, DisabledDimPercent); });
}

TImageList::TImageList(int width, int height, QObject* parent)
    : QObject(parent), width_(width), height_(height) {}

int TImageList::AddStrip(const QImage& strip, const QColor& maskColor) {
    if (strip.isNull() || width_ <= 0 || height_ <= 0 || strip.width() < width_) return -1;
    const QImage argb = ToArgb(strip, maskColor);
    const int first = Count();
    // With a width of 16, a strip 40 wide gives images at x 0 and 16; the last 8 columns are
    // dropped.
    for (int x = 0; x + width_ <= argb.width(); x += width_) {
        QImage image(width_, height_, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        // Source mode copies the strip's alpha as it is instead of blending it with the
        // transparent fill.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(0, 0, argb, x, 0, width_, height_);
        painter.end();
        images_.push_back({image, GrayedImage(image)});
    }
    emit Changed();
    return first;
}

void TImageList::Clear() {
    if (images_.empty()) return;
    images_.clear();
    emit Changed();
}

const TImageList::TEntry* TImageList::Entry(int index) const {
    // The pointer leads into the vector, so it holds only until the list next changes.
    return index >= 0 && index < Count() ? &images_[static_cast<size_t>(index)] : nullptr;
}

QImage TImageList::Image(int index) const {
    const TEntry* entry = Entry(index);
    return entry ? entry->Normal : QImage();
}

QImage TImageList::DisabledImage(int index) const {
    const TEntry* entry = Entry(index);
    return entry ? entry->Disabled : QImage();
}

QIcon TImageList::Icon(int index) const {
    const TEntry* entry = Entry(index);
    if (!entry) return {};
    QIcon icon;
    icon.addPixmap(QPixmap::fromImage(entry->Normal), QIcon::Normal);
    icon.addPixmap(QPixmap::fromImage(entry->Disabled), QIcon::Disabled);
    return icon;
}

void TImageList::Draw(QPainter& painter, int x, int y, int index, bool enabled) const {
    if (const TEntry* entry = Entry(index))
        painter.drawImage(x, y, enabled ? entry->Normal : entry->Disabled);
}

} // namespace rvn
