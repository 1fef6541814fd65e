#pragma once
// The media core's bitmaps as Qt images.

#include <QImage>

#include <functional>

#include "platform/Bitmap.h"

namespace rvn {

// An image over the bitmap's own pixels, without copying: valid while the
// bitmap is neither changed nor freed. A null image for an empty bitmap.
QImage BitmapImage(const TBitmap& bitmap);

// Runs a bitmap effect of the core (which works on 24-bit pixels) on a copy of
// the image and gives the result as ARGB32 with the image's own alpha kept.
QImage WithBitmapEffect(const QImage& image, const std::function<void(TBitmap&)>& effect);

} // namespace rvn
