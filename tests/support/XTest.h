#pragma once
// Input as a person gives it, on an X display: pointer moves, button presses
// and keys sent through the XTEST extension.

#include <string>

typedef struct _XDisplay Display;

namespace rvn::test {

class TXTest {
  public:
    // Opens the display (":N"); Ok() is false when that fails or XTEST is missing.
    explicit TXTest(const std::string& display);
    ~TXTest();
    TXTest(const TXTest&) = delete;
    TXTest& operator=(const TXTest&) = delete;

    bool Ok() const { return display_ != nullptr; }

    void MoveTo(int x, int y);
    void Press(int button = 1);
    void Release(int button = 1);
    void Click(int x, int y, int button = 1);
    // Presses at from, moves to to in steps (waiting stepMs between them, so
    // that drag sources see the motion), and releases there.
    void Drag(int fromX, int fromY, int toX, int toY, int steps = 20, int stepMs = 20);
    // A key by its keysym name ("Escape", "Down", "a").
    void Key(const std::string& keysym);
    // Holds a key down (a modifier such as "Control_L") until KeyUp.
    void KeyDown(const std::string& keysym);
    void KeyUp(const std::string& keysym);

  private:
    void Flush();

    Display* display_ = nullptr;
};

} // namespace rvn::test
