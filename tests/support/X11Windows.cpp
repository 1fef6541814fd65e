/*
 * Finds and closes windows of an X server over a connection opened afresh for each lookup or
 * request. The lookups share MappedTopWindows, which lists the root's viewable children and reads
 * their titles while TXErrorsIgnored swallows the errors of windows that vanish.
 * WaitForVisibleWindow repeats a lookup until a deadline, and RequestWindowClose sends a message
 * to an id such as a lookup returns.
 */
#include "X11Windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>
#include <optional>
#include <thread>

namespace rvn::test {

namespace {

struct TDisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using TDisplayPtr = std::unique_ptr<Display, TDisplayCloser>;

TDisplayPtr OpenDisplay(const std::string& name) {
    return TDisplayPtr(XOpenDisplay(name.c_str()));
}

std::optional<std::string> TextProperty(Display* display, Window window, Atom property, Atom type) {
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // Reads at most 1024 four-byte units (4096 bytes). Only 8-bit data of the wanted type counts
    // as text; otherwise nullopt lets WindowTitle try the older property.
    if (XGetWindowProperty(display, window, property, 0, 1024, False, type, &actualType, &format, &count,
                           &after, &data) != Success)
        return std::nullopt;
    std::optional<std::string> text;
    if (data && actualType == type && format == 8) text = std::string(reinterpret_cast<char*>(data), count);
    // Xlib allocated the data, so XFree has to release it, also when the type or format did not
    // match.
    if (data) XFree(data);
    return text;
}

std::string WindowTitle(Display* display, Window window) {
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    if (auto title = TextProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), utf8))
        return *title;
    return TextProperty(display, window, XA_WM_NAME, XA_STRING).value_or("");
}

struct TTopWindow {
    Window Id;
    std::string Title;
    bool Popup; // override-redirect: a menu or a tool tip, which no window manager handles
};

// A window may go between listing and reading it: its BadWindow is no fault
// (Xlib's own handler would end the test process).
int IgnoreXError(Display*, XErrorEvent*) {
    return 0;
}

// The Xlib error handler belongs to the whole process, not to one display, so objects of this
// class must be nested and the display must outlive them.
class TXErrorsIgnored {
  public:
    explicit TXErrorsIgnored(Display* display)
        : display_(display), previous_(XSetErrorHandler(IgnoreXError)) {}
    ~TXErrorsIgnored() {
        // Errors of requests that have no reply arrive later. XSync fetches them while they are
        // still ignored; with the old handler back first, they would end the process.
        XSync(display_, False);
        XSetErrorHandler(previous_);
    }
    TXErrorsIgnored(const TXErrorsIgnored&) = delete;
    TXErrorsIgnored& operator=(const TXErrorsIgnored&) = delete;

  private:
    Display* display_;
    int (*previous_)(Display*, XErrorEvent*);
};

// Without a window manager the program's windows are children of the root.
std::vector<TTopWindow> MappedTopWindows(Display* display) {
    const TXErrorsIgnored ignored(display);
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    std::vector<TTopWindow> windows;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return windows;
    for (unsigned i = 0; i < count; i++) {
        XWindowAttributes attributes;
        // A window that has gone makes the call return zero and is left out; the attributes are
        // read only after success.
        if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable)
            windows.push_back(
                {children[i], WindowTitle(display, children[i]), attributes.override_redirect == True});
    }
    if (children) XFree(children);
    return windows;
}

} // namespace

std::vector<std::string> VisibleWindowTitles(const std::string& display) {
    std::vector<std::string> titles;
    if (TDisplayPtr x = OpenDisplay(display))
        for (const TTopWindow& window : MappedTopWindows(x.get()))
            titles.push_back(window.Title);
    return titles;
}

unsigned long FindVisibleWindow(const std::string& display, const std::string& title) {
    if (TDisplayPtr x = OpenDisplay(display))
        for (const TTopWindow& window : MappedTopWindows(x.get()))
            if (window.Title == title) return window.Id;
    return 0;
}

unsigned long FindVisibleDialog(const std::string& display, const std::string& title) {
    if (TDisplayPtr x = OpenDisplay(display))
        for (const TTopWindow& window : MappedTopWindows(x.get()))
            if (window.Title == title && !window.Popup) return window.Id;
    return 0;
}

unsigned long WaitForVisibleWindow(const std::string& display, const std::string& title,
                                   std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // The lookup comes before the deadline check, so a time-out of zero still looks once and a
        // window that appears during the last pause is found.
        if (unsigned long window = FindVisibleWindow(display, title)) return window;
        if (std::chrono::steady_clock::now() >= deadline) return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

bool RequestWindowClose(const std::string& display, unsigned long window) {
    TDisplayPtr x = OpenDisplay(display);
    if (!x) return false;
    // Declared after x, so it is destroyed first and its XSync still has an open connection.
    const TXErrorsIgnored ignored(x.get());
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(x.get(), "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(x.get(), "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // The result tells only that the event could be put into wire form, not that the window exists
    // or will close.
    const bool sent = XSendEvent(x.get(), window, False, NoEventMask, &event) != 0;
    XFlush(x.get());
    return sent;
}

} // namespace rvn::test
