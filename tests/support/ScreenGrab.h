#pragma once
// The picture on an X display's screen, for display tests that check what was
// drawn and keep screenshots.

#include <cstdint>
#include <string>
#include <vector>

namespace rvn::test {

struct TScreenImage {
    int Width = 0;
    int Height = 0;
    std::vector<std::uint32_t> Pixels; // 0xRRGGBB, row after row
    std::uint32_t Pixel(int x, int y) const { return Pixels[static_cast<std::size_t>(y) * Width + x]; }
};

// The root window of display (":N"); empty when it cannot be read.
TScreenImage GrabScreen(const std::string& display);

} // namespace rvn::test
