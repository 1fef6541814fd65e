// Docks and toolbars on a real X display, moved with the mouse as a person
// does: a demo window with a top dock and two toolbars runs as a child process
// and reports where its toolbars are; the test drags, presses Ctrl and Esc,
// double-clicks, closes the window and starts it again.

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QRegularExpression>
#include <QTimer>
#include <QtTest>
#include <cstdio>

#include "controls/TB97Ctls.h"
#include "controls/TB97Tlbr.h"
#include "platform/SettingsStore.h"
#include "support/DisplayChild.h"
#include "support/ScreenGrab.h"
#include "support/XTest.h"
#include "support/Xvfb.h"

using namespace rvn;

namespace {

// One executable plays both parts here: started with this option it runs the demo window,
// otherwise it runs the tests, which start their own path again as a child. The two sides share no
// memory. The demo prints a ready line with button positions and colours, then a state line
// whenever its toolbars change, and the test sends real pointer and key input and parses those
// lines. A step therefore goes input first, then a wait for a state that shows its effect, then
// exact comparisons. Closing the demo's window writes the toolbar places to the settings store,
// where the next run reads them.
constexpr char DemoOption[] = "--demo";
// The demo's File toolbar takes large buttons after its place is restored, as
// the program's does.
constexpr char LargeOption[] = "--large";
// The demo loads and saves under this key and the last test writes to it directly, so both sides
// have to use the same one.
constexpr char ToolbarsKey[] = "Software\\Tolvane\\RVN\\Toolbars\\";
// Screen coordinates. The tests derive click points and expected places from it: the dock's
// one-pixel boundary line puts the first toolbar at 101,101.
const QRect FormRect(100, 100, 600, 300);

// ---- The demo program.

void Say(const char* line) {
    std::printf("%s\n", line);
    // Output that goes to a pipe is held back in blocks, so without the flush the test could wait
    // for a line the demo has already written.
    std::fflush(stdout);
}

// Everything a test can observe goes through this form: State() condenses the toolbars into one
// line, the menu and the dropdown button print their own events, and closing prints the result of
// saving. The objects made with new are handed to a parent, while the menu is a plain member that
// the button refers to by address.
class TDemoForm : public QWidget {
  public:
    explicit TDemoForm(bool large) : QWidget(nullptr, Qt::FramelessWindowHint) {
        setObjectName("DemoForm");
        setGeometry(FormRect);
        dock = new TDock97(this, dpTop);
        dock->setObjectName("TopDockBar");
        // These lines take one pixel at the left and top, which is why the docked tests expect 101
        // where the form begins at 100.
        dock->SetBoundLines({blTop, blBottom, blLeft, blRight});
        fileToolbar = new TToolbar97(dock);
        // The name is also the section for the toolbar's stored place: the restore test writes its
        // values under FileToolbar. Renaming it here would leave those values unread.
        fileToolbar->setObjectName("FileToolbar");
        fileToolbar->SetCaption("File");
        // Group 1, down and highlighted, is the button whose checkerboard is compared pixel by
        // pixel. The button further on in group 2 is down without the highlight and has to show a
        // plain face.
        grouped = AddButton(1, true, true);
        AddButton(1, false, true);
        new TToolbarSep97(fileToolbar);
        plain = AddButton(2, true, false);
        AddButton(0, false, true);
        editToolbar = new TToolbar97(dock);
        editToolbar->setObjectName("EditToolbar");
        editToolbar->SetCaption("Edit");
        new TToolbarButton97(editToolbar);
        dropdown = new TToolbarButton97(editToolbar);
        dropdown->resize(32, 22);
        menu.addAction("First");
        menu.addAction("Second");
        dropdown->SetDropdownMenu(&menu);
        // Both this line and the menu's own lines are counted by the test that closes the menu
        // with its button, so their wording has to match the strings searched for there.
        dropdown->OnClick = [](QObject*) { Say("clicked"); };
        QObject::connect(&menu, &QMenu::aboutToShow, [] { Say("menu shown"); });
        QObject::connect(&menu, &QMenu::aboutToHide, [] { Say("menu hidden"); });
        // The designed places, as a loaded form has them.
        dock->BeginUpdate();
        fileToolbar->SetDockPos(0);
        editToolbar->SetDockPos(200);
        dock->EndUpdate();
        fileToolbar->Loaded();
        editToolbar->Loaded();
        // Stored places are read last, over the designed ones. On a first run, with nothing
        // stored, the tests expect the File toolbar still docked at position 0.
        LoadToolWindowPositionsFromRegistry(this, ToolbarsKey);
        // The resizing comes after the restore on purpose: the toolbar grows when its place is
        // already set, and it must still end up wholly on the screen. The cast passes over the
        // separator, which is a child too.
        if (large)
            for (QObject* child : fileToolbar->children())
                if (auto* button = dynamic_cast<TToolbarButton97*>(child)) button->resize(40, 38);
    }

    // Buttons line up in the order they are added, and the hover helper counts on the first one
    // standing right after the handle.
    TToolbarButton97* AddButton(int group, bool down, bool highlight) {
        auto* button = new TToolbarButton97(fileToolbar);
        button->SetGroupIndex(group);
        button->SetDown(down);
        button->SetHighlightWhenDown(highlight);
        return button;
    }

    // One line that changes whenever a toolbar moves.
    std::string State() const {
        // The format has to stay in step with the pattern in ParseBar. A finished part reads like
        // "docked row=0 pos=150 rect=251,101,111,26 drag=0 shown=1", with the rectangle in screen
        // coordinates as x, y, width and height.
        const auto place = [](const TToolbar97* bar) {
            const QRect r = bar->WindowRect();
            return StrFmt("%s row=%d pos=%d rect=%d,%d,%d,%d drag=%d shown=%d",
                          bar->Docked() ? "docked" : "floating", bar->DockRow(), bar->DockPos(), r.x(), r.y(),
                          r.width(), r.height(), bar->Dragging(), bar->isVisible());
        };
        // Counts the File toolbar's buttons that believe the pointer is on them. One is right
        // while hovering and zero after leaving; a button that missed the leave would keep the
        // count up.
        int hot = 0;
        for (QObject* child : fileToolbar->children())
            if (auto* button = dynamic_cast<TToolbarButton97*>(child)) hot += button->MouseInControl();
        std::string loop = "none";
        // Present while a drag or sizing loop of the File toolbar runs. The pointer is the last
        // position the loop has handled, not the one last sent, which lets the test tell when a
        // movement has really been taken. Without a loop the field reads "none".
        if (const auto drag = fileToolbar->DragState()) {
            const QRect o = drag->Outline;
            loop = StrFmt("%d,%d,%d,%d,%d,%d", o.x(), o.y(), o.width(), o.height(), drag->Pointer.x(),
                          drag->Pointer.y());
        }
        return "state file=" + place(fileToolbar) + " edit=" + place(editToolbar) +
               StrFmt(" hot=%d loop=", hot) + loop;
    }

    TDock97* dock;
    TToolbar97* fileToolbar;
    TToolbar97* editToolbar;
    TToolbarButton97* grouped;
    TToolbarButton97* plain;
    TToolbarButton97* dropdown;
    QMenu menu;

  protected:
    void keyPressEvent(QKeyEvent* event) override {
        // Needs the keyboard focus on the form, so the tests click its empty area before they send
        // the key.
        if (event->key() == Qt::Key_Q) close();
    }
    void closeEvent(QCloseEvent*) override {
        // The number is the result of saving, and the tests wait for "saved 1", so a save with
        // another result shows up as a missing line. The event is left accepted and the window
        // then closes.
        std::printf("saved %d\n", SaveToolWindowPositionsToRegistry(this, ToolbarsKey));
        std::fflush(stdout);
    }
};

int RunDemo(int argc, char** argv) {
    QApplication app(argc, argv);
    TDemoForm form(argc == 3 && std::string(argv[2]) == LargeOption);
    form.show();
    form.activateWindow();
    // Positions on the screen are meaningful once the window is really shown, so the points below
    // are computed after this wait. If the window does not appear, the process ends with 1 and no
    // ready line is printed.
    if (!QTest::qWaitForWindowExposed(&form)) return 1;
    const QPoint grouped = form.grouped->mapToGlobal(QPoint(0, 0));
    const QPoint plain = form.plain->mapToGlobal(QPoint(0, 0));
    const QPoint dropdown = form.dropdown->mapToGlobal(QPoint(0, 0));
    // The test matches these fields by name and order. Colours are printed as six hex digits with
    // the alpha masked off; the reader puts full alpha back before comparing them with pixels.
    std::printf("ready grouped=%d,%d plain=%d,%d dropdown=%d,%d face=%06x light=%06x shadow=%06x\n",
                grouped.x(), grouped.y(), plain.x(), plain.y(), dropdown.x(), dropdown.y(),
                form.palette().color(QPalette::Button).rgb() & 0xFFFFFF,
                form.palette().color(QPalette::Light).rgb() & 0xFFFFFF,
                form.palette().color(QPalette::Dark).rgb() & 0xFFFFFF);
    std::fflush(stdout);
    std::string last;
    QTimer poll;
    // Prints a line when something differs from the last one, so silence means that nothing has
    // changed. The empty start value makes the first tick print. A state that comes and goes
    // between two ticks is not reported, so a test should wait for states that last.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const std::string state = form.State();
        if (state == last) return;
        last = state;
        std::printf("%s\n", state.c_str());
        std::fflush(stdout);
    });
    // Started after the ready line, so each state line follows it in the output.
    poll.start(20);
    return app.exec();
}

// ---- The test side.

struct TBarState {
    bool Docked = false;
    int Row = 0, Pos = 0;
    QRect Rect;
    bool Dragging = false;
    bool Shown = false;
};

// One parsed state line. A default one means that nothing has been printed yet; it reads as
// floating, hidden and not dragging, so a condition such as "not docked" alone would already hold
// for it.
struct TDemoState {
    TBarState File, Edit;
    int Hot = 0;                  // File buttons under the pointer
    std::optional<QRect> Outline; // of the File toolbar's running loop
    QPoint Pointer;               // the last the loop took
};

// Reads one toolbar's part. If the pattern does not match, the captures are empty and the result
// is floating at row 0 with an empty rectangle, not an error. Coordinates may be negative, sizes
// may not.
TBarState ParseBar(const QString& text) {
    static const QRegularExpression pattern("(docked|floating) row=(-?\\d+) pos=(-?\\d+) "
                                            "rect=(-?\\d+),(-?\\d+),(\\d+),(\\d+) drag=(\\d) shown=(\\d)");
    const QRegularExpressionMatch m = pattern.match(text);
    TBarState state;
    state.Docked = m.captured(1) == "docked";
    state.Row = m.captured(2).toInt();
    state.Pos = m.captured(3).toInt();
    state.Rect =
        QRect(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt(), m.captured(7).toInt());
    state.Dragging = m.captured(8) == "1";
    state.Shown = m.captured(9) == "1";
    return state;
}

TDemoState ParseState(const std::string& line) {
    const QString text = QString::fromStdString(line);
    // The pattern finds the first toolbar in whatever text it gets, so the line is cut here: the
    // part before holds the File toolbar, the part from here on the Edit toolbar.
    const int edit = text.indexOf(" edit=");
    TDemoState state;
    state.File = ParseBar(text.mid(0, edit));
    state.Edit = ParseBar(text.mid(edit));
    static const QRegularExpression extra(
        "hot=(\\d+) loop=(?:(-?\\d+),(-?\\d+),(\\d+),(\\d+),(-?\\d+),(-?\\d+))?");
    const QRegularExpressionMatch m = extra.match(text);
    state.Hot = m.captured(1).toInt();
    // With "loop=none" the optional group takes no part in the match and its captures stay empty.
    // Outline then stays unset, which is how callers tell that no loop is running.
    if (!m.captured(2).isEmpty()) {
        state.Outline =
            QRect(m.captured(2).toInt(), m.captured(3).toInt(), m.captured(4).toInt(), m.captured(5).toInt());
        state.Pointer = QPoint(m.captured(6).toInt(), m.captured(7).toInt());
    }
    return state;
}

// The latest state line the demo printed.
TDemoState LatestState(const test::TDisplayChild& demo) {
    // Searches from the end because menu, click and save lines can come after the newest state.
    // With no state line at all the caller gets a default state.
    const QStringList lines = QString::fromStdString(demo.Output()).split('\n', Qt::SkipEmptyParts);
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
        if (it->startsWith("state ")) return ParseState(it->toStdString());
    return {};
}

// Waits until the demo reports a state that satisfies done.
template <typename F> bool WaitForState(test::TDisplayChild& demo, F&& done) {
    // The state already printed is tried first, since the demo stays silent while nothing changes
    // and waiting for a new line would then run out. For the same reason done must be false before
    // the input it is meant to confirm, or the wait succeeds at once on the old state.
    if (done(LatestState(demo))) return true;
    // Each round uses up one state line or 200 milliseconds, so a silent demo is given up after
    // about 20 seconds.
    for (int i = 0; i < 100; ++i) {
        const std::optional<std::string> line = demo.WaitForLine("state ", std::chrono::milliseconds(200));
        if (line && done(ParseState(*line))) return true;
    }
    return false;
}

QImage ToImage(const test::TScreenImage& screen) {
    QImage image(screen.Width, screen.Height, QImage::Format_RGB32);
    // Full alpha is set on each pixel so that it equals colours made by qRgb, which carry it as
    // well.
    for (int y = 0; y < screen.Height; ++y)
        for (int x = 0; x < screen.Width; ++x)
            image.setPixel(x, y, 0xFF000000 | screen.Pixel(x, y));
    return image;
}

// Keeps a screenshot where RAVELIN_SCREENSHOTS points, for people to look at.
void KeepScreenshot(const QImage& image, const char* name) {
    if (const char* dir = std::getenv("RAVELIN_SCREENSHOTS")) image.save(QDir(dir).filePath(name));
}

// The end of what the demo printed, for a failure's message.
std::string Tail(const test::TDisplayChild& demo) {
    const std::string& output = demo.Output();
    return output.size() > 900 ? output.substr(output.size() - 900) : output;
}

// Moves the pointer in steps from from to to with the button held, each step
// taken by the File toolbar's loop before the next.
bool DragHeld(test::TXTest& input, test::TDisplayChild& demo, QPoint from, QPoint to, int steps = 10) {
    for (int i = 1; i <= steps; ++i) {
        // Computed from the start each time, so rounding does not add up and the last step lands
        // exactly on the end. A move of 150 in 10 steps goes 15, 30 and so on up to 150.
        const QPoint at = from + (to - from) * i / steps;
        input.MoveTo(at.x(), at.y());
        // The button must already be pressed, because without a running loop there is no outline
        // and the wait fails. Waiting for the exact point keeps movements from being merged and
        // makes the outline afterwards belong to this position.
        if (!WaitForState(demo, [&](const TDemoState& s) { return s.Outline && s.Pointer == at; }))
            return false;
    }
    return true;
}

// The halftone outline along the top of r: both black and white pixels.
bool OutlineShownAt(const std::string& display, const QRect& r) {
    // Reads the real screen, so it checks what was painted and not what the toolbar reports. A
    // halftone is about half black and half white, and asking for more than a third of each leaves
    // room for other pixels. A solid line fails on one of the two counts.
    const QImage screen = ToImage(test::GrabScreen(display));
    int black = 0, white = 0;
    for (int x = r.left(); x <= r.right(); ++x) {
        black += screen.pixel(x, r.top()) == qRgb(0, 0, 0);
        white += screen.pixel(x, r.top()) == qRgb(255, 255, 255);
    }
    return black > r.width() / 3 && white > r.width() / 3;
}

// Hovers over the File toolbar's first button, waits for it to raise its
// border, then moves off the toolbar again.
bool HoverRaisesAButton(test::TXTest& input, test::TDisplayChild& demo) {
    const TBarState bar = LatestState(demo).File;
    // Docked after the border 2 and the drag handle 9; floating inside the
    // frame 4 and caption 16, after the margins 4 and 2.
    const QPoint first = bar.Docked ? QPoint(2 + 9, 2) : QPoint(4 + 4, 4 + 16 + 2);
    // Adds 11,11 to reach the middle of a 23 by 22 button. For a toolbar docked at 101,101 the
    // button starts at 112,103 and the pointer goes to 123,114.
    const QPoint at = bar.Rect.topLeft() + first + QPoint(11, 11);
    input.MoveTo(at.x(), at.y());
    if (!WaitForState(demo, [](const TDemoState& s) { return s.Hot == 1; })) return false;
    // A point in the form's lower, empty part. Waiting for zero shows that the button noticed the
    // pointer leaving, and leaves the next hover a clean start.
    input.MoveTo(FormRect.x() + 300, FormRect.y() + 250);
    return WaitForState(demo, [](const TDemoState& s) { return s.Hot == 0; });
}

} // namespace

class TB97DisplayTest : public QObject {
    Q_OBJECT

  private slots:
    void toolbarsAreMovedWithTheMouseAndComeBackWhereTheyWereLeft() {
        // Outlives both runs of the demo, so the second one starts in the same session that the
        // first one saved in.
        const test::TDisplaySession session(24, 1024, 768);
        if (!session.Running()) RVN_NO_DISPLAY("no X server: " + session.Error());
        test::TXTest input(session.Display());
        QVERIFY2(input.Ok(), "no XTEST on the X server");
        const std::string self = QCoreApplication::applicationFilePath().toStdString();
        // Declared outside the inner block because the first run's final places are compared with
        // the second run's.
        TDemoState before;
        {
            test::TDisplayChild demo({self, DemoOption});
            const std::optional<std::string> ready = demo.WaitForLine("ready");
            QVERIFY2(ready, demo.Output().c_str());
            QVERIFY(WaitForState(demo, [](const TDemoState& s) { return s.File.Docked && s.Edit.Docked; }));
            CheckDockedLook(session.Display(), QString::fromStdString(*ready), LatestState(demo));

            // The handle dragged 200 pixels down: the bar floats there.
            TBarState file = LatestState(demo).File;
            QVERIFY2(file.Rect.topLeft() == QPoint(101, 101), demo.Output().c_str());
            // Five pixels in lies on the handle, which takes the 9 pixels after the border of 2.
            const QPoint handle(file.Rect.x() + 5, file.Rect.center().y());
            input.Drag(handle.x(), handle.y(), handle.x(), handle.y() + 200);
            QVERIFY2(WaitForState(demo,
                                  [](const TDemoState& s) {
                                      return !s.File.Docked && !s.File.Dragging && s.File.Shown;
                                  }),
                     demo.Output().c_str());
            file = LatestState(demo).File;
            // A tolerance is needed because the floating frame has a caption and borders that the
            // docked toolbar lacks, so its top does not move by exactly 200.
            QVERIFY2(std::abs(file.Rect.top() - (101 + 200)) < 30, demo.Output().c_str());
            QVERIFY(LatestState(demo).Edit.Docked);
            KeepScreenshot(ToImage(test::GrabScreen(session.Display())), "tb97-floating.png");

            // Its caption dragged onto the dock, near row 0's leading edge: a new row 0.
            const QPoint caption(file.Rect.x() + 20, file.Rect.y() + 12);
            input.Drag(caption.x(), caption.y(), 110, 95);
            QVERIFY2(WaitForState(demo,
                                  [](const TDemoState& s) {
                                      return s.File.Docked && s.File.Row == 0 && s.Edit.Row == 1 &&
                                             !s.File.Dragging;
                                  }),
                     demo.Output().c_str());
            QCOMPARE(LatestState(demo).File.Rect.y(), 101);
            // A row is 26 high: a button of 22 with a border of 2 above and below.
            QCOMPARE(LatestState(demo).Edit.Rect.y(), 101 + 26);
            KeepScreenshot(ToImage(test::GrabScreen(session.Display())), "tb97-two-rows.png");

            // Ctrl held: the bar floats even over the dock.
            file = LatestState(demo).File;
            const QPoint handle2(file.Rect.x() + 5, file.Rect.center().y());
            // Held from before the press until after the release, so the whole drag including the
            // drop sees it. The movement of 60 and 3 pixels keeps the pointer over the dock.
            input.KeyDown("Control_L");
            input.Drag(handle2.x(), handle2.y(), handle2.x() + 60, handle2.y() + 3);
            input.KeyUp("Control_L");
            QVERIFY2(
                WaitForState(demo, [](const TDemoState& s) { return !s.File.Docked && !s.File.Dragging; }),
                demo.Output().c_str());

            // Esc cancels a drag: the floating bar stays where it was.
            file = LatestState(demo).File;
            const QPoint caption2(file.Rect.x() + 20, file.Rect.y() + 12);
            input.MoveTo(caption2.x(), caption2.y());
            input.Press();
            for (int i = 1; i <= 10; ++i)
                input.MoveTo(caption2.x() + 10 * i, caption2.y() + 10 * i);
            // Esc has to reach a running drag, so the test first waits until the demo reports one.
            QVERIFY2(WaitForState(demo, [](const TDemoState& s) { return s.File.Dragging; }),
                     demo.Output().c_str());
            input.Key("Escape");
            QVERIFY2(WaitForState(demo, [](const TDemoState& s) { return !s.File.Dragging; }),
                     demo.Output().c_str());
            // Let go after the cancel has been confirmed: the late release must not drop the
            // toolbar at the pointer, 100 pixels away in both directions.
            input.Release();
            QCOMPARE(LatestState(demo).File.Rect, file.Rect);
            QVERIFY(!LatestState(demo).File.Docked);

            // A double click on the caption docks it into its last dock, on the handle floats it.
            input.Click(caption2.x(), caption2.y());
            input.Click(caption2.x(), caption2.y());
            QVERIFY2(WaitForState(demo, [](const TDemoState& s) { return s.File.Docked; }),
                     demo.Output().c_str());
            file = LatestState(demo).File;
            const QPoint handle3(file.Rect.x() + 5, file.Rect.center().y());
            input.Click(handle3.x(), handle3.y());
            input.Click(handle3.x(), handle3.y());
            QVERIFY2(WaitForState(demo, [](const TDemoState& s) { return !s.File.Docked; }),
                     demo.Output().c_str());
            // Moved to a place of our choosing before closing.
            file = LatestState(demo).File;
            // Well below the form, which ends at y 399, so the toolbar does not cover the spot
            // clicked next. The limit of 450 also tells the new place from the old one, where the
            // toolbar was floating already.
            input.Drag(file.Rect.x() + 20, file.Rect.y() + 12, 520, 520);
            QVERIFY2(WaitForState(demo,
                                  [](const TDemoState& s) {
                                      return !s.File.Docked && !s.File.Dragging && s.File.Rect.y() > 450;
                                  }),
                     demo.Output().c_str());
            before = LatestState(demo);

            // Closed with its key: the places are saved.
            input.Click(FormRect.x() + 300, FormRect.y() + 200);
            input.Key("q");
            QVERIFY2(demo.WaitForLine("saved 1"), demo.Output().c_str());
        }
        // The second run restores them.
        test::TDisplayChild again({self, DemoOption});
        QVERIFY2(again.WaitForLine("ready"), again.Output().c_str());
        // Waits for the complete saved picture, the floating rectangle as well as the Edit
        // toolbar's row and position, since the first lines may come before everything has
        // settled.
        QVERIFY2(WaitForState(again,
                              [&](const TDemoState& s) {
                                  return !s.File.Docked && s.File.Rect == before.File.Rect && s.Edit.Docked &&
                                         s.Edit.Row == before.Edit.Row && s.Edit.Pos == before.Edit.Pos;
                              }),
                 (again.Output() + "\nexpected file rect " +
                  StrFmt("%d,%d", before.File.Rect.x(), before.File.Rect.y()))
                     .c_str());

        // Its right edge dragged 40 pixels in: it snaps to two lines of two buttons.
        const QRect frame = LatestState(again).File.Rect;
        // Width 114: margins of 4, four buttons of 23, a separator of 6 and 8 for the frame's two
        // sides. Height 49: 2 above and 1 below a button of 22, plus 24 for frame and caption.
        QCOMPARE(frame.size(), QSize(4 + 23 + 23 + 6 + 23 + 23 + 4 + 8, 2 + 22 + 1 + 24));
        // One pixel inside the last column, on the frame's border of 4, where a press starts
        // sizing and not moving.
        const QPoint edge(frame.right() - 1, frame.center().y());
        input.Drag(edge.x(), edge.y(), edge.x() - 40, edge.y());
        // The pointer asks for a width of 74, too narrow for the 114 of one line, and the toolbar
        // settles at 62, the width of two buttons. Its height of 53 inside the frame is two lines
        // of 22, the margins 2 and 1, and 6 between the lines. The top left corner must stay put.
        QVERIFY2(WaitForState(again,
                              [&](const TDemoState& s) {
                                  return s.File.Rect ==
                                         QRect(frame.topLeft(), QSize(4 + 46 + 4 + 8, 53 + 24));
                              }),
                 again.Output().c_str());
        KeepScreenshot(ToImage(test::GrabScreen(session.Display())), "tb97-wrapped.png");

        // Its close button hides it.
        const QRect wrapped = LatestState(again).File.Rect;
        // Past the frame's 4 pixels and 7 further in from the right and the top, which is on the
        // close button.
        input.Click(wrapped.right() - 4 - 7, wrapped.top() + 4 + 7);
        QVERIFY2(WaitForState(again, [](const TDemoState& s) { return !s.File.Shown; }),
                 again.Output().c_str());
    }

    void aMenuClosedByItsOwnButtonDoesNotOpenAgain() {
        const test::TDisplaySession session(24, 1024, 768);
        if (!session.Running()) RVN_NO_DISPLAY("no X server: " + session.Error());
        test::TXTest input(session.Display());
        QVERIFY2(input.Ok(), "no XTEST on the X server");
        test::TDisplayChild demo({QCoreApplication::applicationFilePath().toStdString(), DemoOption});
        const std::optional<std::string> ready = demo.WaitForLine("ready");
        QVERIFY2(ready, demo.Output().c_str());
        const QRegularExpressionMatch m =
            QRegularExpression("dropdown=(\\d+),(\\d+)").match(QString::fromStdString(*ready));
        QVERIFY(m.hasMatch());
        const QPoint button(m.captured(1).toInt() + 10, m.captured(2).toInt() + 10);
        input.Click(button.x(), button.y());
        QVERIFY2(demo.WaitForLine("menu shown"), demo.Output().c_str());
        KeepScreenshot(ToImage(test::GrabScreen(session.Display())), "tb97-dropdown.png");
        // The press that closes the open menu lands on the button that opened it. Taken as a fresh
        // press, it would open the menu a second time.
        input.Click(button.x(), button.y());
        QVERIFY2(demo.WaitForLine("menu hidden"), demo.Output().c_str());
        // Closing the window comes after whatever that press caused.
        input.Click(FormRect.x() + 300, FormRect.y() + 200);
        input.Key("q");
        QVERIFY2(demo.WaitForLine("saved 1"), demo.Output().c_str());
        const QString output = QString::fromStdString(demo.Output());
        // Counted over the whole run, so a menu that opened again and closed at once is still
        // caught.
        QCOMPARE(output.count("menu shown"), 1);
        QCOMPARE(output.count("clicked"), 1);
    }

    void aDockedBarMovesWithinItsDockAndItsButtonsStayAlive() {
        const test::TDisplaySession session(24, 1024, 768);
        if (!session.Running()) RVN_NO_DISPLAY("no X server: " + session.Error());
        test::TXTest input(session.Display());
        QVERIFY2(input.Ok(), "no XTEST on the X server");
        test::TDisplayChild demo({QCoreApplication::applicationFilePath().toStdString(), DemoOption});
        QVERIFY2(demo.WaitForLine("ready"), Tail(demo).c_str());
        QVERIFY(WaitForState(demo, [](const TDemoState& s) { return s.File.Docked && s.Edit.Docked; }));
        QVERIFY2(HoverRaisesAButton(input, demo), Tail(demo).c_str());

        // 150 pixels along its row: the outline follows, the bar lands there.
        TBarState file = LatestState(demo).File;
        QCOMPARE(file.Rect.topLeft(), QPoint(101, 101));
        QPoint handle(file.Rect.x() + 5, file.Rect.center().y());
        input.MoveTo(handle.x(), handle.y());
        input.Press();
        // The button stays down after this, so the outline can be checked in the report and on the
        // screen before the release.
        QVERIFY2(DragHeld(input, demo, handle, handle + QPoint(150, 0)), Tail(demo).c_str());
        QCOMPARE(*LatestState(demo).Outline, file.Rect.translated(150, 0));
        QVERIFY(OutlineShownAt(session.Display(), file.Rect.translated(150, 0)));
        KeepScreenshot(ToImage(test::GrabScreen(session.Display())), "tb97-docked-outline.png");
        input.Release();
        QVERIFY2(WaitForState(demo,
                              [](const TDemoState& s) {
                                  return s.File.Docked && !s.File.Dragging && s.File.Row == 0 &&
                                         s.File.Pos == 150;
                              }),
                 Tail(demo).c_str());
        // The outline promised this place, and the docked toolbar has to match it to the pixel:
        // from 101 to 251.
        QCOMPARE(LatestState(demo).File.Rect, file.Rect.translated(150, 0));
        QVERIFY2(HoverRaisesAButton(input, demo), Tail(demo).c_str());

        // 20 pixels down, past the last row: a row of its own below the Edit bar.
        file = LatestState(demo).File;
        handle = QPoint(file.Rect.x() + 5, file.Rect.center().y());
        // The pointer goes from y 113 to 133, past row 0, which ends at 126, yet near enough to
        // stay docked.
        input.Drag(handle.x(), handle.y(), handle.x(), handle.y() + 20);
        QVERIFY2(WaitForState(demo,
                              [](const TDemoState& s) {
                                  return s.File.Docked && !s.File.Dragging && s.File.Row == 1 &&
                                         s.Edit.Row == 0;
                              }),
                 Tail(demo).c_str());
        QCOMPARE(LatestState(demo).File.Rect.topLeft(), QPoint(251, 101 + 26));
        QVERIFY2(HoverRaisesAButton(input, demo), Tail(demo).c_str());

        // Back into the row above, at the place the pointer leaves it.
        file = LatestState(demo).File;
        handle = QPoint(file.Rect.x() + 5, file.Rect.center().y());
        // Up by one row height of 26 and left by 100, so position 150 becomes 50 and the left edge
        // 101 + 50 = 151.
        input.Drag(handle.x(), handle.y(), handle.x() - 100, handle.y() - 26);
        QVERIFY2(WaitForState(demo,
                              [](const TDemoState& s) {
                                  return s.File.Docked && !s.File.Dragging && s.File.Row == 0 &&
                                         s.Edit.Row == 0 && s.File.Pos == 50;
                              }),
                 Tail(demo).c_str());
        QCOMPARE(LatestState(demo).File.Rect.topLeft(), QPoint(151, 101));
        QVERIFY2(HoverRaisesAButton(input, demo), Tail(demo).c_str());
    }

    void sizingAFloatingBarFollowsThePointer() {
        const test::TDisplaySession session(24, 1024, 768);
        if (!session.Running()) RVN_NO_DISPLAY("no X server: " + session.Error());
        test::TXTest input(session.Display());
        QVERIFY2(input.Ok(), "no XTEST on the X server");
        test::TDisplayChild demo({QCoreApplication::applicationFilePath().toStdString(), DemoOption});
        QVERIFY2(demo.WaitForLine("ready"), Tail(demo).c_str());
        QVERIFY(WaitForState(demo, [](const TDemoState& s) { return s.File.Docked; }));
        const TBarState docked = LatestState(demo).File;
        input.Drag(docked.Rect.x() + 5, docked.Rect.center().y(), 300, 400);
        QVERIFY2(WaitForState(demo, [](const TDemoState& s) { return !s.File.Docked && !s.File.Dragging; }),
                 Tail(demo).c_str());
        QVERIFY2(HoverRaisesAButton(input, demo), Tail(demo).c_str());

        // Ten steps of 7 pixels inward from the right edge: the outline never grows.
        const QRect frame = LatestState(demo).File.Rect;
        const QPoint edge(frame.right() - 1, frame.center().y());
        input.MoveTo(edge.x(), edge.y());
        input.Press();
        int width = frame.width();
        for (int i = 1; i <= 10; ++i) {
            const QPoint at = edge - QPoint(7 * i, 0);
            // A single step per call, so each outline is read after its own movement and before
            // the next.
            QVERIFY2(DragHeld(input, demo, at + QPoint(7, 0), at, 1), Tail(demo).c_str());
            const QRect outline = *LatestState(demo).Outline;
            // Compared with the previous step, not with the start, so an outline that jumps back
            // and forth while the pointer moves steadily inward fails here.
            QVERIFY2(outline.width() <= width, Tail(demo).c_str());
            QCOMPARE(outline.left(), frame.left());
            width = outline.width();
        }
        // Without this an outline that did not react at all would pass the checks in the loop.
        QVERIFY(width < frame.width());
        input.Release();
        QVERIFY2(
            WaitForState(
                demo, [&](const TDemoState& s) { return !s.File.Dragging && s.File.Rect.width() == width; }),
            Tail(demo).c_str());
        QVERIFY2(HoverRaisesAButton(input, demo), Tail(demo).c_str());
    }

    void aBarRestoredOffTheScreenWithLargeButtonsLiesWhollyOnIt() {
        const test::TDisplaySession session(24, 1024, 768);
        if (!session.Running()) RVN_NO_DISPLAY("no X server: " + session.Error());
        {
            // Written before the demo starts, because it reads the stored places while its form is
            // being built. The flush makes them visible to the other process. Position 5000 is far
            // outside the 1024 by 768 screen.
            TSettingsStore store(ToolbarsKey);
            store.WriteInteger("FileToolbar", "Rev", 3);
            store.WriteString("FileToolbar", "DockedTo", "+");
            store.WriteInteger("FileToolbar", "FloatLeft", 5000);
            store.WriteInteger("FileToolbar", "FloatTop", 5000);
            QVERIFY(store.Flush());
        }
        test::TDisplayChild demo(
            {QCoreApplication::applicationFilePath().toStdString(), DemoOption, LargeOption});
        QVERIFY2(demo.WaitForLine("ready"), Tail(demo).c_str());
        const QRect screen(0, 0, 1024, 768);
        QVERIFY2(WaitForState(demo,
                              [&](const TDemoState& s) {
                                  // Requiring the toolbar to be shown also rules out the default
                                  // state from before the first line, which counts as floating
                                  // too.
                                  return !s.File.Docked && s.File.Shown && s.File.Rect.height() > 38 &&
                                         screen.contains(s.File.Rect);
                              }),
                 Tail(demo).c_str());
        KeepScreenshot(ToImage(test::GrabScreen(session.Display())), "tb97-restored-large.png");
    }

  private:
    // The down grouped button shows the checkerboard of face and highlight, the
    // one without HighlightWhenDown a plain face, and the handle its grip bars.
    void CheckDockedLook(const std::string& display, const QString& ready, const TDemoState& state) {
        const QImage screen = ToImage(test::GrabScreen(display));
        KeepScreenshot(screen, "tb97-docked.png");
        const QRegularExpressionMatch m =
            QRegularExpression("grouped=(\\d+),(\\d+) plain=(\\d+),(\\d+) dropdown=\\S+ face=(\\w+) "
                               "light=(\\w+) shadow=(\\w+)")
                .match(ready);
        QVERIFY(m.hasMatch());
        const QPoint grouped(m.captured(1).toInt(), m.captured(2).toInt());
        const QPoint plain(m.captured(3).toInt(), m.captured(4).toInt());
        const QRgb face = 0xFF000000 | m.captured(5).toUInt(nullptr, 16);
        const QRgb light = 0xFF000000 | m.captured(6).toUInt(nullptr, 16);
        const QRgb shadow = 0xFF000000 | m.captured(7).toUInt(nullptr, 16);
        // With equal colours the checkerboard could not be told from a plain face and the
        // comparison below would prove nothing.
        QVERIFY(face != light);
        // The range stays clear of the borders of a 23 by 22 button. The pattern starts at the
        // button's corner: at 4,4 the sum is 8 and the pixel light, at 5,4 it is 9 and the pixel
        // face.
        for (int y = 4; y < 18; ++y)
            for (int x = 4; x < 19; ++x) {
                QCOMPARE(screen.pixel(grouped + QPoint(x, y)), (x + y) % 2 == 0 ? light : face);
                QCOMPARE(screen.pixel(plain + QPoint(x, y)), face);
            }
        // dhDouble: two raised grip bars from x 4 in the handle.
        const QPoint bar = state.File.Rect.topLeft();
        // Each grip bar is three pixels wide, light on its left edge and shadow on its right:
        // columns 4 to 6 and 7 to 9. The rows checked stay inside the toolbar's height of 26.
        for (int y = 4; y < 20; ++y) {
            QCOMPARE(screen.pixel(bar + QPoint(4, y)), light);
            QCOMPARE(screen.pixel(bar + QPoint(6, y)), shadow);
            QCOMPARE(screen.pixel(bar + QPoint(7, y)), light);
            QCOMPARE(screen.pixel(bar + QPoint(9, y)), shadow);
        }
    }
};

int main(int argc, char** argv) {
    // Decided before a test application exists, so the child builds its own QApplication and the
    // option does not reach QtTest, which would take it for one of its own arguments.
    if (argc >= 2 && std::string(argv[1]) == DemoOption) return RunDemo(argc, argv);
    QApplication app(argc, argv);
    TB97DisplayTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "TB97Display_test.moc"
