#pragma once
// The media core's bitmaps as Qt images.

#include <QImage>

#include "platform/Bitmap.h"

namespace rvn {

// An image over the bitmap's own pixels, without copying: valid while the
// bitmap is neither changed nor freed. A null image for an empty bitmap.
QImage BitmapImage(const TBitmap& bitmap);

} // namespace rvn
