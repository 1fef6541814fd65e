/*
 * Copies the root window of an X display into a TScreenImage over a connection opened and closed
 * within the call.
 */
#include "ScreenGrab.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace rvn::test {

TScreenImage GrabScreen(const std::string& display) {
    TScreenImage result;
    Display* connection = XOpenDisplay(display.c_str());
    if (!connection) return result;
    const Window root = DefaultRootWindow(connection);
    XWindowAttributes attributes;
    XGetWindowAttributes(connection, root, &attributes);
    // Width and Height are set only once the image is there, so a failed grab stays 0x0 with no
    // pixels.
    if (XImage* image =
            XGetImage(connection, root, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap)) {
        result.Width = attributes.width;
        result.Height = attributes.height;
        result.Pixels.reserve(static_cast<std::size_t>(result.Width) * result.Height);
        // Row by row, the order that TScreenImage::Pixel indexes; the mask drops the bits above
        // the 24 of colour.
        for (int y = 0; y < result.Height; ++y)
            for (int x = 0; x < result.Width; ++x)
                result.Pixels.push_back(static_cast<std::uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFF);
        XDestroyImage(image);
    }
    XCloseDisplay(connection);
    return result;
}

} // namespace rvn::test
