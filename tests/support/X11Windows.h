#pragma once
// The top-level windows of an X display as a test sees them from outside the
// program: found by their title, and closed as a window manager would.

#include <chrono>
#include <string>
#include <vector>

namespace rvn::test {

// The titles (_NET_WM_NAME, else WM_NAME) of the mapped top-level windows of
// display (":N"), in stacking order; empty when the display cannot be opened.
std::vector<std::string> VisibleWindowTitles(const std::string& display);

// The id of the first mapped top-level window titled exactly title, or 0.
unsigned long FindVisibleWindow(const std::string& display, const std::string& title);

// The same, leaving out popups (menus, tool tips): a dialog or another window.
unsigned long FindVisibleDialog(const std::string& display, const std::string& title);

// Waits until a mapped window has that title; its id, or 0 after the time-out.
unsigned long WaitForVisibleWindow(const std::string& display, const std::string& title,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Asks the window to close (WM_DELETE_WINDOW), as its title bar's close button does.
bool RequestWindowClose(const std::string& display, unsigned long window);

} // namespace rvn::test
