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
#include "support/DisplayChild.h"
#include "support/ScreenGrab.h"
#include "support/XTest.h"

using namespace rvn;

namespace {

constexpr char DemoOption[] = "--demo";
constexpr char ToolbarsKey[] = "Software\\Tolvane\\RVN\\Toolbars\\";
const QRect FormRect(100, 100, 600, 300);

// ---- The demo program.

void Say(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

class TDemoForm : public QWidget {
  public:
    TDemoForm() : QWidget(nullptr, Qt::FramelessWindowHint) {
        setObjectName("DemoForm");
        setGeometry(FormRect);
        dock = new TDock97(this, dpTop);
        dock->setObjectName("TopDockBar");
        dock->SetBoundLines({blTop, blBottom, blLeft, blRight});
        fileToolbar = new TToolbar97(dock);
        fileToolbar->setObjectName("FileToolbar");
        fileToolbar->SetCaption("File");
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
        LoadToolWindowPositionsFromRegistry(this, ToolbarsKey);
    }

    TToolbarButton97* AddButton(int group, bool down, bool highlight) {
        auto* button = new TToolbarButton97(fileToolbar);
        button->SetGroupIndex(group);
        button->SetDown(down);
        button->SetHighlightWhenDown(highlight);
        return button;
    }

    // One line that changes whenever a toolbar moves.
    std::string State() const {
        const auto place = [](const TToolbar97* bar) {
            const QRect r = bar->WindowRect();
            return StrFmt("%s row=%d pos=%d rect=%d,%d,%d,%d drag=%d shown=%d",
                          bar->Docked() ? "docked" : "floating", bar->DockRow(), bar->DockPos(), r.x(), r.y(),
                          r.width(), r.height(), bar->Dragging(), bar->isVisible());
        };
        return "state file=" + place(fileToolbar) + " edit=" + place(editToolbar);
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
        if (event->key() == Qt::Key_Q) close();
    }
    void closeEvent(QCloseEvent*) override {
        std::printf("saved %d\n", SaveToolWindowPositionsToRegistry(this, ToolbarsKey));
        std::fflush(stdout);
    }
};

int RunDemo(int argc, char** argv) {
    QApplication app(argc, argv);
    TDemoForm form;
    form.show();
    form.activateWindow();
    if (!QTest::qWaitForWindowExposed(&form)) return 1;
    const QPoint grouped = form.grouped->mapToGlobal(QPoint(0, 0));
    const QPoint plain = form.plain->mapToGlobal(QPoint(0, 0));
    const QPoint dropdown = form.dropdown->mapToGlobal(QPoint(0, 0));
    std::printf("ready grouped=%d,%d plain=%d,%d dropdown=%d,%d face=%06x light=%06x shadow=%06x\n",
                grouped.x(), grouped.y(), plain.x(), plain.y(), dropdown.x(), dropdown.y(),
                form.palette().color(QPalette::Button).rgb() & 0xFFFFFF,
                form.palette().color(QPalette::Light).rgb() & 0xFFFFFF,
                form.palette().color(QPalette::Dark).rgb() & 0xFFFFFF);
    std::fflush(stdout);
    std::string last;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const std::string state = form.State();
        if (state == last) return;
        last = state;
        std::printf("%s\n", state.c_str());
        std::fflush(stdout);
    });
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

struct TDemoState {
    TBarState File, Edit;
};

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
    const int edit = text.indexOf(" edit=");
    return {ParseBar(text.mid(0, edit)), ParseBar(text.mid(edit))};
}

// The latest state line the demo printed.
TDemoState LatestState(const test::TDisplayChild& demo) {
    const QStringList lines = QString::fromStdString(demo.Output()).split('\n', Qt::SkipEmptyParts);
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
        if (it->startsWith("state ")) return ParseState(it->toStdString());
    return {};
}

// Waits until the demo reports a state that satisfies done.
template <typename F> bool WaitForState(test::TDisplayChild& demo, F&& done) {
    if (done(LatestState(demo))) return true;
    for (int i = 0; i < 100; ++i) {
        const std::optional<std::string> line = demo.WaitForLine("state ", std::chrono::milliseconds(200));
        if (line && done(ParseState(*line))) return true;
    }
    return false;
}

QImage ToImage(const test::TScreenImage& screen) {
    QImage image(screen.Width, screen.Height, QImage::Format_RGB32);
    for (int y = 0; y < screen.Height; ++y)
        for (int x = 0; x < screen.Width; ++x)
            image.setPixel(x, y, 0xFF000000 | screen.Pixel(x, y));
    return image;
}

// Keeps a screenshot where RAVELIN_SCREENSHOTS points, for people to look at.
void KeepScreenshot(const QImage& image, const char* name) {
    if (const char* dir = std::getenv("RAVELIN_SCREENSHOTS")) image.save(QDir(dir).filePath(name));
}

} // namespace

class TB97DisplayTest : public QObject {
    Q_OBJECT

  private slots:
    void toolbarsAreMovedWithTheMouseAndComeBackWhereTheyWereLeft() {
        const test::TDisplaySession session(24, 1024, 768);
        if (!session.Running()) RVN_NO_DISPLAY("no X server: " + session.Error());
        test::TXTest input(session.Display());
        QVERIFY2(input.Ok(), "no XTEST on the X server");
        const std::string self = QCoreApplication::applicationFilePath().toStdString();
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
            const QPoint handle(file.Rect.x() + 5, file.Rect.center().y());
            input.Drag(handle.x(), handle.y(), handle.x(), handle.y() + 200);
            QVERIFY2(WaitForState(demo,
                                  [](const TDemoState& s) {
                                      return !s.File.Docked && !s.File.Dragging && s.File.Shown;
                                  }),
                     demo.Output().c_str());
            file = LatestState(demo).File;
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
            QCOMPARE(LatestState(demo).Edit.Rect.y(), 101 + 26);
            KeepScreenshot(ToImage(test::GrabScreen(session.Display())), "tb97-two-rows.png");

            // Ctrl held: the bar floats even over the dock.
            file = LatestState(demo).File;
            const QPoint handle2(file.Rect.x() + 5, file.Rect.center().y());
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
            QVERIFY2(WaitForState(demo, [](const TDemoState& s) { return s.File.Dragging; }),
                     demo.Output().c_str());
            input.Key("Escape");
            QVERIFY2(WaitForState(demo, [](const TDemoState& s) { return !s.File.Dragging; }),
                     demo.Output().c_str());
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
        QCOMPARE(frame.size(), QSize(4 + 23 + 23 + 6 + 23 + 23 + 4 + 8, 2 + 22 + 1 + 24));
        const QPoint edge(frame.right() - 1, frame.center().y());
        input.Drag(edge.x(), edge.y(), edge.x() - 40, edge.y());
        QVERIFY2(WaitForState(again,
                              [&](const TDemoState& s) {
                                  return s.File.Rect ==
                                         QRect(frame.topLeft(), QSize(4 + 46 + 4 + 8, 53 + 24));
                              }),
                 again.Output().c_str());
        KeepScreenshot(ToImage(test::GrabScreen(session.Display())), "tb97-wrapped.png");

        // Its close button hides it.
        const QRect wrapped = LatestState(again).File.Rect;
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
        input.Click(button.x(), button.y());
        QVERIFY2(demo.WaitForLine("menu hidden"), demo.Output().c_str());
        // Closing the window comes after whatever that press caused.
        input.Click(FormRect.x() + 300, FormRect.y() + 200);
        input.Key("q");
        QVERIFY2(demo.WaitForLine("saved 1"), demo.Output().c_str());
        const QString output = QString::fromStdString(demo.Output());
        QCOMPARE(output.count("menu shown"), 1);
        QCOMPARE(output.count("clicked"), 1);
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
        QVERIFY(face != light);
        for (int y = 4; y < 18; ++y)
            for (int x = 4; x < 19; ++x) {
                QCOMPARE(screen.pixel(grouped + QPoint(x, y)), (x + y) % 2 == 0 ? light : face);
                QCOMPARE(screen.pixel(plain + QPoint(x, y)), face);
            }
        // dhDouble: two raised grip bars from x 4 in the handle.
        const QPoint bar = state.File.Rect.topLeft();
        for (int y = 4; y < 20; ++y) {
            QCOMPARE(screen.pixel(bar + QPoint(4, y)), light);
            QCOMPARE(screen.pixel(bar + QPoint(6, y)), shadow);
            QCOMPARE(screen.pixel(bar + QPoint(7, y)), light);
            QCOMPARE(screen.pixel(bar + QPoint(9, y)), shadow);
        }
    }
};

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == DemoOption) return RunDemo(argc, argv);
    QApplication app(argc, argv);
    TB97DisplayTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "TB97Display_test.moc"
