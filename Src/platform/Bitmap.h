#pragma once
// A plain device-independent bitmap: rows top-down, each row padded to a
// multiple of 4 bytes. The user interface wraps it in a QImage without copying.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace rvn {

struct TBitmap {
    int Width = 0;
    int Height = 0;
    // 8: palette index; 15 and 16: little-endian words with red in the high
    // bits (0RRRRRGGGGGBBBBB, RRRRRGGGGGGBBBBB); 24: bytes B, G, R; 32: B, G, R, A.
    int BitsPerPixel = 32; // 8, 15, 16, 24 or 32
    int Stride = 0;        // bytes per row
    std::vector<uint8_t> Pixels;
    std::vector<uint32_t> Palette; // 0x00RRGGBB entries, for 8 bits per pixel

    static int RowBytes(int width, int bitsPerPixel) {
        const int storageBits = bitsPerPixel == 15 ? 16 : bitsPerPixel;
        return ((width * storageBits + 31) / 32) * 4;
    }
    void SetSize(int width, int height, int bitsPerPixel) {
        Width = width;
        Height = height;
        BitsPerPixel = bitsPerPixel;
        Stride = RowBytes(width, bitsPerPixel);
        Pixels.assign(static_cast<size_t>(Stride) * static_cast<size_t>(height), 0);
    }
    uint8_t* Row(int y) { return Pixels.data() + static_cast<size_t>(y) * Stride; }
    const uint8_t* Row(int y) const { return Pixels.data() + static_cast<size_t>(y) * Stride; }
    bool Empty() const { return Width <= 0 || Height <= 0; }
};

} // namespace rvn
