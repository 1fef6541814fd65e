// The system colours follow the application's palette, and the screen's depth
// is the X server's.

#include "controls/SysColors.h"

#include "platform/Process.h"
#include "support/TestSupport.h"
#include "support/Xvfb.h"

#include <QApplication>
#include <QtTest>

#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace rvn;

namespace {

// Makes the test program act as the probe: main prints the depth and leaves without running tests.
constexpr char PrintScreenDepth[] = "--print-screen-depth";
// Printed before the number, so the test can find it among whatever else the process writes.
constexpr char DepthMarker[] = "screen depth: ";

} // namespace

// The palette tests work within the process. The depth test can't, because a running application
// is tied to its screen, so it starts the same program again on an X server of the wanted depth
// and reads the printed number.
class SysColorsTest : public QObject {
    Q_OBJECT

  private slots:
    void eachSystemColourReadsItsOwnPaletteSlot_data() {
        QTest::addColumn<int>("color");
        QTest::addColumn<int>("group");
        QTest::addColumn<int>("role");
        const auto row = [](const char* name, TSysColor color, QPalette::ColorGroup group,
                            QPalette::ColorRole role) {
            QTest::newRow(name) << static_cast<int>(color) << static_cast<int>(group)
                                << static_cast<int>(role);
        };
        row("BtnFace", TSysColor::BtnFace, QPalette::Active, QPalette::Button);
        row("BtnShadow", TSysColor::BtnShadow, QPalette::Active, QPalette::Dark);
        row("Highlight", TSysColor::Highlight, QPalette::Active, QPalette::Highlight);
        row("Window", TSysColor::Window, QPalette::Active, QPalette::Base);
        row("MenuText", TSysColor::MenuText, QPalette::Active, QPalette::WindowText);
        row("GrayText", TSysColor::GrayText, QPalette::Disabled, QPalette::Text);
        // Shares its role with Highlight above and differs in the group, so a lookup that ignores
        // the group fails on one of them.
        row("InactiveCaption", TSysColor::InactiveCaption, QPalette::Inactive, QPalette::Highlight);
    }
    void eachSystemColourReadsItsOwnPaletteSlot() {
        QFETCH(int, color);
        QFETCH(int, group);
        QFETCH(int, role);
        // Every slot of the palette gets a colour of its own, so a wrong slot shows.
        QPalette palette;
        // Runs on across the groups, so red alone tells the slots apart: the first is (0, 255, 0),
        // the second (1, 254, 0).
        int n = 0;
        for (int g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            for (int r = 0; r < QPalette::NColorRoles; ++r, ++n)
                palette.setColor(QPalette::ColorGroup(g), QPalette::ColorRole(r), QColor(n, 255 - n, n / 2));
        const QColor expected = palette.color(QPalette::ColorGroup(group), QPalette::ColorRole(role));
        // The palette is passed in, which keeps the application's own out of it. The next check
        // takes the same colour by way of TColor.
        QCOMPARE(SysColor(TSysColor(color), palette), expected);
        QCOMPARE(ColorToRGB(TColor(TSysColor(color)), palette), expected);
    }

    void systemColoursFollowTheApplicationsPaletteAndFixedOnesDoNot() {
        // The application's palette is shared with the other tests, so it is put back at the end.
        const QPalette saved = QApplication::palette();
        // Made before the palette changes and converted twice below: it must hold which colour is
        // meant, not the value at this moment.
        const TColor face = TSysColor::BtnFace;
        const TColor fixed = TColor::Rgb(1, 2, 3);
        QPalette palette = saved;
        palette.setColor(QPalette::Button, QColor(192, 192, 192));
        QApplication::setPalette(palette);
        QCOMPARE(ColorToRGB(face), QColor(192, 192, 192));
        // A second change shows that the first conversion wasn't kept.
        palette.setColor(QPalette::Button, QColor(10, 20, 30));
        QApplication::setPalette(palette);
        QCOMPARE(ColorToRGB(face), QColor(10, 20, 30));
        QCOMPARE(ColorToRGB(fixed), QColor(1, 2, 3));
        QVERIFY(face.IsSystem() && !fixed.IsSystem());
        QApplication::setPalette(saved);
    }

    void screenColorDepthIsTheScreens_data() {
        QTest::addColumn<int>("depth");
        QTest::newRow("8 bits") << 8;
        QTest::newRow("16 bits") << 16;
        QTest::newRow("24 bits") << 24;
    }
    void screenColorDepthIsTheScreens() {
        QFETCH(int, depth);
        // Declared before the two environment scopes, so the variables are restored before the
        // server ends.
        const test::TXvfb server(depth);
        if (!server.Running()) RVN_NO_DISPLAY("no X server: " + server.Error());
        // The probe runs in a process of its own, on the X server's screen.
        const test::TEnvScope display("DISPLAY", server.Display());
        // The child process inherits both variables; the application already running here keeps
        // its platform.
        const test::TEnvScope platform("QT_QPA_PLATFORM", "xcb");
        std::string output;
        QCOMPARE(
            RunProcess({QCoreApplication::applicationFilePath().toStdString(), PrintScreenDepth}, &output),
            0);
        const size_t marker = output.find(DepthMarker);
        QVERIFY2(marker != std::string::npos, output.c_str());
        // atoi starts right after the marker and stops at the line's end: "screen depth: 16" gives
        // 16.
        QCOMPARE(std::atoi(output.c_str() + marker + std::strlen(DepthMarker)), depth);
    }
};

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // The branch comes after QApplication because the depth is asked of the application's screen.
    // Other arguments go on to Qt Test.
    if (argc == 2 && std::string(argv[1]) == PrintScreenDepth) {
        std::printf("%s%d\n", DepthMarker, GetScreenColorDepth());
        return 0;
    }
    SysColorsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "SysColors_test.moc"
