/*
 * Tests the about box in its two modes, the start-up splash and the tool window with scrolling
 * credits, together with its links and its shaded panel. Most tests build the box in this process
 * and step or click it directly. The tests that need a certain screen depth or size start an Xvfb
 * server and run this same program again as a probe, then check the lines it prints. main chooses
 * between probe and test run. Each test has its own settings folder, which the probes it starts
 * use as well, so a choice stored by one probe is seen by the next.
 */
#include "app/about.h"

#include "app/InfoCBox.h"
#include "app/Prefs.h"
#include "platform/Process.h"

#include "WindowTestSupport.h"

#include "support/FakeTools.h"
#include "support/Xvfb.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QWindow>

#include <cstdio>

namespace {

// As the sole argument it turns the program into the probe, see main; the tests pass it to their
// own executable.
constexpr char SplashProbe[] = "--splash-probe";

// The order counts: the scroll test expects each text to start right under the one before it in
// this list. The two link labels stay out because they share the row of their text.
const QStringList TextLabels{"AboutText0", "AboutText1", "AboutText2", "AboutEmailText", "AboutWebText"};
const QStringList AllLabels = TextLabels + QStringList{"AboutEmailLabel", "AboutWebLabel"};

// The name must be one the box has: callers use the result without a null check.
QLabel* Label(QWidget* box, const QString& name) {
    return box->findChild<QLabel*>(name);
}

void Click(QWidget* widget) {
    QTest::mouseClick(widget, Qt::LeftButton);
}

// In a process of its own on the X server: answers the colour box when it comes
// (ticking it when RAVELIN_TICK is set), shows the splash, and prints what it saw.
int RunSplashProbe() {
    // Both stay false when no box comes, so the probe prints 0 for each on a screen that needs no
    // warning.
    bool boxShown = false;
    bool splashBeforeBox = false;
    auto* splash = new rvn::TAboutBox(nullptr, true);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&boxShown, &splashBeforeBox, splash] {
        auto* box = qobject_cast<rvn::TInfoCBoxForm*>(QApplication::activeModalWidget());
        // A tick can come before the box is up; the next one, 20 ms later, tries again.
        if (!box || !box->isVisible()) return;
        boxShown = true;
        // Read before the button is clicked, because the splash may appear as soon as the box is
        // gone.
        splashBeforeBox = splash->isVisible();
        rvn::test::SaveScreenshot(box, QStringLiteral("ColourWarning"));
        if (qEnvironmentVariableIsSet("RAVELIN_TICK")) Click(box->findChild<QCheckBox*>("ShowMesCheckBox"));
        Click(box->findChild<QPushButton*>("Button1"));
    });
    // Must run before ShowSplash, which does not return while the modal box is open. The ticks
    // arrive in the box's event loop, and without them nothing would close it.
    poll.start(20);
    splash->ShowSplash();
    poll.stop();
    std::printf("colour box: %d\n", boxShown ? 1 : 0);
    std::printf("splash before the box: %d\n", splashBeforeBox ? 1 : 0);
    if (!splash->isVisible()) {
        std::printf("splash: none\n");
        return 0;
    }
    // Taken only now, since a widget has no window handle until its native window is created.
    QWindow* window = splash->windowHandle();
    // Wait until the X server shows it where it was put.
    rvn::test::WaitUntil([window] { return window->isExposed(); });
    // Handles events still waiting, painting among them, before the screen is grabbed.
    QApplication::processEvents();
    const QRect geometry = splash->frameGeometry();
    const Qt::WindowFlags flags = window->flags();
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    const QImage picture(QStringLiteral(":/pictures/splash.png"));
    // A point of the picture inside the screen: the splash is on the screen.
    const QPoint probe = QRect(geometry).intersected(screen).center();
    // The picture fills the splash from its top left corner, so subtracting that corner turns a
    // screen point into a picture point. On an 800 by 600 screen the splash lies at (219, 169),
    // its centre is (399, 299) and the picture point is (180, 130).
    const QPoint inPicture = probe - geometry.topLeft();
    // glibc prints a null %p as (nil), so the caller's pattern, which wants reference=0x, matches
    // only if SplashForm() is this very splash.
    std::printf("splash: %d %d %d %d frameless=%d ontop=%d screen=%d %d matches=%d reference=%p\n",
                geometry.x(), geometry.y(), geometry.width(), geometry.height(),
                flags.testFlag(Qt::FramelessWindowHint) ? 1 : 0,
                flags.testFlag(Qt::WindowStaysOnTopHint) ? 1 : 0, screen.width(), screen.height(),
                shot.pixel(probe) == picture.pixel(inPicture) ? 1 : 0,
                static_cast<void*>(rvn::SplashForm() == splash ? splash : nullptr));
    const QByteArray folder = qgetenv("RAVELIN_SCREENSHOTS");
    if (!folder.isEmpty()) shot.save(QString::fromLocal8Bit(folder) + QStringLiteral("/Splash-screen.png"));
    splash->close();
    // No events run after the close, so a 0 here shows that closing clears the reference itself,
    // without waiting for the deletion.
    std::printf("after close: %d\n", rvn::SplashForm() ? 1 : 0);
    return 0;
}

} // namespace

class AboutTest : public QObject {
    Q_OBJECT

  private slots:
    // A folder per test keeps a stored DisplaySplash or a ticked colour warning from changing what
    // the next test sees.
    void init() { settings_ = std::make_unique<rvn::test::TSettingsFolder>(); }
    void cleanup() { settings_.reset(); }

    void theSplashIsAFramelessPictureOnTop() {
        auto* splash = new rvn::TAboutBox(nullptr, true);
        QPointer<rvn::TAboutBox> alive(splash);
        QVERIFY(splash->SplashMode());
        QVERIFY(splash->windowFlags().testFlag(Qt::FramelessWindowHint));
        QVERIFY(splash->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        // Building the box does not register it; SplashForm() returns it only after ShowSplash.
        QVERIFY(!rvn::SplashForm());
        splash->ShowSplash();
        QVERIFY(splash->isVisible());
        QCOMPARE(rvn::SplashForm(), splash);
        QCOMPARE(splash->size(), QSize(361, 261));
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        QCOMPARE(splash->pos(), QPoint((screen.width() - 361) / 2, (screen.height() - 261) / 2));
        QVERIFY(!splash->findChild<QWidget*>("AboutPanel")->isVisible());
        QCOMPARE(Label(splash, "SplashImage")->pos(), QPoint(0, 0));
        rvn::test::SaveScreenshot(splash, QStringLiteral("Splash"));
        // Clicks and Esc do nothing to the splash.
        Click(Label(splash, "SplashImage"));
        QTest::keyClick(splash, Qt::Key_Escape);
        QVERIFY(splash->isVisible());
        // Closing it clears the reference and frees it.
        splash->close();
        // Checked without waiting, unlike the deletion below, which needs a turn of the event
        // loop.
        QVERIFY(!rvn::SplashForm());
        QTRY_VERIFY(!alive);
    }

    void noSplashWhenSwitchedOff() {
        {
            // The block ends the store's life before ShowSplash looks up the setting.
            rvn::TSettingsStore store(rvn::ProgramKey);
            store.WriteBool("", "DisplaySplash", false);
        }
        auto* splash = new rvn::TAboutBox(nullptr, true);
        splash->ShowSplash();
        QVERIFY(!splash->isVisible());
        QVERIFY(!rvn::SplashForm());
        // It was never shown, so no close will free it.
        delete splash;
    }

    void theAboutFormIsAToolWindowOverThePicture() {
        auto* about = new rvn::TAboutBox(nullptr, false);
        QPointer<rvn::TAboutBox> alive(about);
        about->show();
        QVERIFY(!about->SplashMode());
        QCOMPARE(about->windowType(), Qt::Tool);
        // This comes to 361 by 261, the same size as the splash.
        QCOMPARE(about->size(), QSize(366 - 5, 265 - 4));
        QCOMPARE(Label(about, "SplashImage")->pos(), QPoint(-3, -2));
        QWidget* panel = about->findChild<QWidget*>("AboutPanel");
        QVERIFY(panel->isVisible());
        QCOMPARE(panel->geometry(), QRect(2, 86, 350, 84));
        QCOMPARE(about->findChild<QTimer*>("ScrollTimer")->interval(), 45);
        QVERIFY(about->findChild<QTimer*>("ScrollTimer")->isActive());
        QCOMPARE(Label(about, "AboutEmailText")->text(), QStringLiteral("Our E-mail: "));
        QCOMPARE(Label(about, "AboutWebText")->text(), QStringLiteral("Web site: "));
        QVERIFY(Label(about, "AboutText0")->text().startsWith(QStringLiteral("Ravelin 2019\n")));
        QVERIFY(Label(about, "AboutText0")->font().bold());
        QVERIFY(Label(about, "AboutEmailLabel")->font().underline());
        QCOMPARE(Label(about, "AboutEmailLabel")->text(), QStringLiteral("support@tolvane.example"));
        // Run the credits until the texts are inside the panel for the picture.
        about->findChild<QTimer*>("ScrollTimer")->stop();
        // In a fresh box the first step puts AboutText0 at y = 84, the panel's height, and the
        // other 59 raise it to 84 - 59 = 25.
        for (int i = 0; i < 60; ++i)
            about->ScrollStep();
        rvn::test::SaveScreenshot(about, QStringLiteral("About"));
        // A click on the picture closes it.
        Click(Label(about, "SplashImage"));
        QTRY_VERIFY(!alive);
    }

    void escClosesTheAboutForm() {
        auto* about = new rvn::TAboutBox(nullptr, false);
        QPointer<rvn::TAboutBox> alive(about);
        about->show();
        QTest::keyClick(about, Qt::Key_Escape);
        QTRY_VERIFY(!alive);
    }

    void theCreditsScrollAPixelPerStep() {
        rvn::TAboutBox* about = new rvn::TAboutBox(nullptr, false);
        // Only the ScrollStep calls below may move the texts; a timer tick among them would upset
        // the counted positions.
        about->findChild<QTimer*>("ScrollTimer")->stop();
        about->show();
        QWidget* panel = about->findChild<QWidget*>("AboutPanel");
        // The first step starts the credits below the panel's bottom edge.
        about->ScrollStep();
        QCOMPARE(Label(about, "AboutText0")->y(), panel->height());
        for (int i = 1; i < TextLabels.size(); ++i) {
            // The web line has 10 extra pixels above it. QRect's bottom() is y + height - 1, hence
            // the 1 added below to reach the next free row.
            const int gap = TextLabels[i] == QLatin1String("AboutWebText") ? 10 : 0;
            QCOMPARE(Label(about, TextLabels[i])->y(),
                     Label(about, TextLabels[i - 1])->geometry().bottom() + 1 + gap);
        }
        // Positions after the first step, which places the texts; all later distances are measured
        // from here.
        QMap<QString, int> start;
        for (const QString& name : AllLabels)
            start[name] = Label(about, name)->y();
        // The numbers are totals since start, and done is the total reached by the round before.
        // The rounds therefore make 1, 6 and 23 calls, and after the last one every label is 30
        // pixels higher.
        for (int steps : {1, 7, 30}) {
            const int done = steps == 1 ? 0 : steps == 7 ? 1 : 7;
            for (int i = done; i < steps; ++i)
                about->ScrollStep();
            for (const QString& name : AllLabels)
                QCOMPARE(Label(about, name)->y(), start[name] - steps);
            QCOMPARE(Label(about, "AboutEmailLabel")->y(), Label(about, "AboutEmailText")->y());
            QCOMPARE(Label(about, "AboutWebLabel")->y(), Label(about, "AboutWebText")->y());
            // A step that left updates switched off would freeze the credits on screen although
            // every position was right.
            QVERIFY(panel->isVisible() && panel->updatesEnabled());
        }
        // The credits start again only once the web line has left the panel's top.
        QLabel* web = Label(about, "AboutWebText");
        // One pixel per step means the bottom edge cannot jump past 0, so the loop ends with it
        // exactly there.
        while (web->y() + web->height() > 0)
            about->ScrollStep();
        QCOMPARE(web->y() + web->height(), 0);
        const int text0 = Label(about, "AboutText0")->y();
        // At 0 the credits still move on by one, to -1. Only the step that finds the edge already
        // above the panel restarts them, so the restart takes one call more than one might expect.
        about->ScrollStep();
        QCOMPARE(Label(about, "AboutText0")->y(), text0 - 1);
        QCOMPARE(web->y() + web->height(), -1);
        about->ScrollStep();
        QCOMPARE(Label(about, "AboutText0")->y(), panel->height());
        delete about;
    }

    void theShadeIsThePictureDarkenedThirtyPercent() {
        rvn::TAboutBox about(nullptr, false);
        const QImage shade = Label(&about, "ShadImage")->pixmap().toImage();
        const QImage picture(QStringLiteral(":/pictures/splash.png"));
        QCOMPARE(shade.size(), QSize(350, 84));
        int differing = 0;
        // Every third pixel both ways, 117 by 28 = 3276 points, keeps the test quick while
        // covering the whole panel.
        for (int y = 0; y < shade.height(); y += 3)
            for (int x = 0; x < shade.width(); x += 3) {
                // The panel at (2, 86) over the picture at (-3, -2).
                const QColor seen = shade.pixelColor(x, y);
                // The offsets are the panel's position less the picture's: 2 - (-3) = 5 across and
                // 86 - (-2) = 88 down.
                const QColor behind = picture.pixelColor(x + 5, y + 88);
                // Whole-number division drops the fraction, so 255 becomes 17850 / 100 = 178. The
                // comparison is exact, and a shade that rounded up would fail.
                const QColor expected(behind.red() * 70 / 100, behind.green() * 70 / 100,
                                      behind.blue() * 70 / 100);
                if (seen != expected) ++differing;
            }
        QCOMPARE(differing, 0);
    }

    void theLinksOpenTheMakersAddresses() {
        rvn::test::TFakeTools tools;
        tools.Add("xdg-open");
        rvn::TAboutBox* about = new rvn::TAboutBox(nullptr, false);
        about->show();
        Click(Label(about, "AboutEmailLabel"));
        // The fake tool is a process of its own, so its call is waited for. The list keeps earlier
        // calls, which is why the second link is looked up at index 1.
        QCOMPARE(tools.WaitForCalls(1).at(0), "xdg-open mailto:support@tolvane.example");
        Click(Label(about, "AboutWebLabel"));
        QCOMPARE(tools.WaitForCalls(2).at(1), "xdg-open https://www.tolvane.example/");
        QCOMPARE(Label(about, "AboutWebLabel")->cursor().shape(), Qt::PointingHandCursor);
        // Unlike a click on the picture, a click on a link leaves the form open.
        QVERIFY(about->isVisible());
        delete about;
    }

    void onAnEightBitScreenTheColourWarningComesFirstUntilTicked() {
        const rvn::test::TXvfb server(8);
        if (!server.Running()) RVN_NO_DISPLAY("no X server: " + server.Error());
        // This process already has its QApplication, so the two variables matter only to the
        // probes started below.
        const rvn::test::TEnvScope display("DISPLAY", server.Display());
        const rvn::test::TEnvScope platform("QT_QPA_PLATFORM", "xcb");
        const auto probe = [](bool tick) {
            const rvn::test::TEnvScope ticking("RAVELIN_TICK", tick ? "1" : "");
            // The probe asks whether the variable is set, not what it holds, and an empty value
            // counts as set. It has to be removed for a run without the tick.
            if (!tick) ::unsetenv("RAVELIN_TICK");
            std::string output;
            const int status = rvn::RunProcess(
                {QCoreApplication::applicationFilePath().toStdString(), SplashProbe}, &output);
            return std::make_pair(status, QString::fromStdString(output));
        };
        // The order matters, as the runs share one settings folder. The first closes the box
        // unticked, so the second sees it again and ticks it, and the third gets none.
        for (const auto& [tick, box] : {std::pair{false, 1}, {true, 1}, {false, 0}}) {
            const auto [status, output] = probe(tick);
            QCOMPARE(status, 0);
            QVERIFY2(output.contains(QStringLiteral("colour box: %1\n").arg(box)), qPrintable(output));
            // Holds for the third run too, where no box comes and the flag keeps its initial
            // false.
            QVERIFY2(output.contains(QStringLiteral("splash before the box: 0\n")), qPrintable(output));
            QVERIFY2(output.contains(QStringLiteral("frameless=1 ontop=1")), qPrintable(output));
        }
    }

    void underXTheSplashIsCentredOnTheScreen() {
        const rvn::test::TXvfb server(24, 800, 600);
        if (!server.Running()) RVN_NO_DISPLAY("no X server: " + server.Error());
        const rvn::test::TEnvScope display("DISPLAY", server.Display());
        const rvn::test::TEnvScope platform("QT_QPA_PLATFORM", "xcb");
        std::string text;
        QCOMPARE(rvn::RunProcess({QCoreApplication::applicationFilePath().toStdString(), SplashProbe}, &text),
                 0);
        const QString output = QString::fromStdString(text);
        QVERIFY2(output.contains(QStringLiteral("colour box: 0\n")), qPrintable(output));
        // matches=1 demands that the grabbed screen pixel equals the picture's, so a splash that
        // is placed rightly but not painted fails here.
        const QRegularExpression line(QStringLiteral(
            R"(splash: (-?\d+) (-?\d+) (\d+) (\d+) frameless=1 ontop=1 screen=(\d+) (\d+) matches=1 reference=0x)"));
        const QRegularExpressionMatch found = line.match(output);
        QVERIFY2(found.hasMatch(), qPrintable(output));
        // The size comes from the probe's own line, so the centring is checked against the screen
        // it really saw.
        const int screenWidth = found.captured(5).toInt();
        const int screenHeight = found.captured(6).toInt();
        QCOMPARE(found.captured(3).toInt(), 361);
        QCOMPARE(found.captured(4).toInt(), 261);
        QCOMPARE(found.captured(1).toInt(), (screenWidth - 361) / 2);
        QCOMPARE(found.captured(2).toInt(), (screenHeight - 261) / 2);
        QVERIFY2(output.contains(QStringLiteral("after close: 0")), qPrintable(output));

        // Switched off: nothing at all.
        {
            rvn::TSettingsStore store(rvn::ProgramKey);
            store.WriteBool("", "DisplaySplash", false);
        }
        QCOMPARE(rvn::RunProcess({QCoreApplication::applicationFilePath().toStdString(), SplashProbe}, &text),
                 0);
        QVERIFY2(QString::fromStdString(text).contains(QStringLiteral("splash: none")), text.c_str());
    }

  private:
    std::unique_ptr<rvn::test::TSettingsFolder> settings_;
};

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Comes after the QApplication, which the probe's widgets need, and before the test object, so
    // a probe never runs the tests and starts further probes. Other arguments go on to QTest.
    if (argc == 2 && std::string(argv[1]) == SplashProbe) return RunSplashProbe();
    AboutTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "about_test.moc"
