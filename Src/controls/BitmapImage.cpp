#include "controls/BitmapImage.h"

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
        for (uint32_t entry : bitmap.Palette)
            colours.push_back(0xFF000000u | entry);
        image.setColorTable(colours);
    }
    return image;
}

} // namespace rvn
