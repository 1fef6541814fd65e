/*
 * Sends synthetic pointer and key events over one X connection that the object opens and owns.
 * Each action queues its fake events and then calls Flush; Click and Drag are built from MoveTo,
 * Press and Release. Ok() must be true before any of them is called.
 */
#include "XTest.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <thread>

namespace rvn::test {

TXTest::TXTest(const std::string& display) {
    display_ = XOpenDisplay(display.c_str());
    int event, error, major, minor;
    if (display_ && !XTestQueryExtension(display_, &event, &error, &major, &minor)) {
        XCloseDisplay(display_);
        display_ = nullptr;
    }
}

TXTest::~TXTest() {
    if (display_) XCloseDisplay(display_);
}

void TXTest::Flush() {
    // XSync waits until the server has processed the requests, so an action has reached the server
    // when its method returns.
    XSync(display_, False);
}

void TXTest::MoveTo(int x, int y) {
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    Flush();
}

void TXTest::Press(int button) {
    XTestFakeButtonEvent(display_, static_cast<unsigned>(button), True, CurrentTime);
    Flush();
}

void TXTest::Release(int button) {
    XTestFakeButtonEvent(display_, static_cast<unsigned>(button), False, CurrentTime);
    Flush();
}

void TXTest::Click(int x, int y, int button) {
    MoveTo(x, y);
    Press(button);
    Release(button);
}

void TXTest::Drag(int fromX, int fromY, int toX, int toY, int steps, int stepMs) {
    MoveTo(fromX, fromY);
    Press();
    for (int i = 1; i <= steps; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(stepMs));
        // Multiplying before dividing makes the last step land exactly on the target: from 0 to 50
        // in 20 steps, step 1 gives 2 and step 20 gives 50.
        MoveTo(fromX + (toX - fromX) * i / steps, fromY + (toY - fromY) * i / steps);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(stepMs));
    Release();
}

void TXTest::Key(const std::string& keysym) {
    const KeyCode code = XKeysymToKeycode(display_, XStringToKeysym(keysym.c_str()));
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
    Flush();
}

void TXTest::KeyDown(const std::string& keysym) {
    XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, XStringToKeysym(keysym.c_str())), True,
                      CurrentTime);
    Flush();
}

void TXTest::KeyUp(const std::string& keysym) {
    XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, XStringToKeysym(keysym.c_str())), False,
                      CurrentTime);
    Flush();
}

} // namespace rvn::test
