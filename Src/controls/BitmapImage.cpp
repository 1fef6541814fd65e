/*
 * Shows a TBitmap's pixels as a QImage and lets an effect written for TBitmap run on a QImage.
 * WithBitmapEffect copies the image into a 32-bit bitmap, runs the effect, reads the outcome
 * through BitmapImage and puts the source's alpha back.
 */
#include "controls/BitmapImage.h"

#include <cstring>

namespace rvn {
namespace {

QImage::Format FormatOf(int bitsPerPixel) {
    switch (bitsPerPixel) {
    case 8:
        return QImage::Format_Indexed8;
    case 15:
        return QImage::Format_RGB555;
    case 16:
        return QImage::Format_RGB16;
    case 24:
        return QImage::Format_BGR888;
    default:
        return QImage::Format_RGB32; // B, G, R, A bytes: 0xAARRGGBB words
    }
}

} // namespace

QImage BitmapImage(const TBitmap& bitmap) {
    if (bitmap.Empty() || bitmap.Pixels.empty()) return {};
    QImage image(bitmap.Pixels.data(), bitmap.Width, bitmap.Height, bitmap.Stride,
                 FormatOf(bitmap.BitsPerPixel));
    if (bitmap.BitsPerPixel == 8) {
        QList<QRgb> colours;
        // Makes each colour opaque: 0x00102030 becomes 0xFF102030.
        for (uint32_t entry : bitmap.Palette)
            colours.push_back(0xFF000000u | entry);
        image.setColorTable(colours);
    }
    return image;
}

} // namespace rvn

namespace rvn {

QImage WithBitmapEffect(const QImage& image, const std::function<void(TBitmap&)>& effect) {
    if (image.isNull()) return {};
    // ARGB32 has 4 bytes a pixel, which the row copy below counts on.
    const QImage source = image.convertToFormat(QImage::Format_ARGB32);
    TBitmap bitmap;
    bitmap.SetSize(source.width(), source.height(), 32);
    for (int y = 0; y < source.height(); ++y)
        std::memcpy(bitmap.Row(y), source.constScanLine(y), static_cast<size_t>(source.width()) * 4);
    effect(bitmap);
    // The conversion gives the result its own pixels, so it outlives the local bitmap. The effect
    // must keep the width and height, as the loop reads the source at the result's positions.
    QImage result = BitmapImage(bitmap).convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < result.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(result.scanLine(y));
        const auto* original = reinterpret_cast<const QRgb*>(source.constScanLine(y));
        for (int x = 0; x < result.width(); ++x)
            line[x] = (line[x] & 0x00FFFFFFu) | (original[x] & 0xFF000000u);
    }
    return result;
}

} // namespace rvn
