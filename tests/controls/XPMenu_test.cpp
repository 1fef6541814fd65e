// The menu skin: its colour arithmetic, the drawing colours, measuring and
// painting items, which menus the style skins, and an open skinned menu on a
// real X display.

#include "controls/XPMenu.h"

#include "support/DisplayChild.h"
#include "support/XTest.h"

#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QScreen>
#include <QStyleOptionMenuItem>
#include <QTimer>
#include <QtTest>

#include <cmath>
#include <cstdio>

using namespace rvn;

namespace {

// Checks the menu skin from its colour functions up to a real menu on an X display. Most tests
// paint one item into an image through Painted and compare single pixels, or count pixels of one
// colour, with values worked out from the palette that init sets before each test. The last test
// starts this same executable again with the option below, which main hands to RunMenuWindow. The
// two processes then take turns: the helper prints a "bar", an "item" and a "shot" line, and the
// test answers the first two with a click and a pointer move.
constexpr char MenuWindowOption[] = "--menu-window";
const QColor Face(192, 192, 192);
const QColor Highlight(0, 0, 128);
const QColor Shadow(128, 128, 128);

// A skin on a display of a chosen depth.
class TDepthMenu : public TXPMenu {
  public:
    // The colours are set up again in this body because a virtual call made while the TXPMenu part
    // is being constructed cannot reach the ScreenColorDepth below. By now depth_ has its value
    // and the override is in force.
    TDepthMenu(QWidget* owner, int depth) : TXPMenu(owner), depth_(depth) { SetupSystemColors(); }
    int depth_;

  protected:
    int ScreenColorDepth() const override { return depth_; }
};

// Starts from the current application palette and replaces four roles, so the other roles keep
// what they had. Expected colours in the tests are worked out from these values; changing one of
// them means recalculating the rows that depend on it.
void UseClassicPalette() {
    QPalette palette = QApplication::palette();
    palette.setColor(QPalette::Button, Face);
    palette.setColor(QPalette::Highlight, Highlight);
    palette.setColor(QPalette::Dark, Shadow);
    palette.setColor(QPalette::WindowText, Qt::black);
    QApplication::setPalette(palette);
}

QImage SolidImage(int width, int height, const QColor& color, QImage::Format format = QImage::Format_ARGB32) {
    QImage image(width, height, format);
    image.fill(color);
    return image;
}

// The item painted into a white canvas, its rectangle at (10, 10).
QImage Painted(TXPMenu& skin, const TXPMenuItem& item, QSize size, bool selected = false, bool hot = false) {
    // The canvas leaves 10 pixels free on each side of the item, so item pixel (x, y) is canvas
    // pixel (10 + x, 10 + y). Paint that strays outside the item shows up against the white
    // margin.
    QImage canvas(size.width() + 20, size.height() + 20, QImage::Format_RGB32);
    canvas.fill(Qt::white);
    QPainter painter(&canvas);
    skin.DrawMenuItem(painter, item, QRect(QPoint(10, 10), size), selected, hot);
    return canvas;
}

// Both bounds are inclusive because QRect::right() and bottom() name the last column and row, not
// one past them. The area has to lie inside the image; callers clip it first where the two could
// differ.
int Count(const QImage& image, const QColor& color, const QRect& area) {
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            count += image.pixelColor(x, y) == color;
    return count;
}

// The helper process of the display test: a window with a skinned menu bar.
// It reports where its "File" item lies, where the first item of the opened
// menu lies, and, once that item is hovered, a screenshot of the screen.
int RunMenuWindow(int argc, char** argv) {
    QApplication app(argc, argv);
    UseClassicPalette();
    QMainWindow window;
    // Without a window manager's frame the contents start at the requested position, in the top
    // left corner of the screen.
    window.setWindowFlag(Qt::FramelessWindowHint);
    window.setGeometry(0, 0, 300, 220);
    QMenu* file = window.menuBar()->addMenu("&File");
    QImage strip = SolidImage(16, 16, Qt::transparent);
    // The painter is a temporary that ends with this statement, so the drawing is finished before
    // the strip is turned into a pixmap below. The 3-pixel margin around the red square stays
    // transparent.
    QPainter(&strip).fillRect(3, 3, 10, 10, QColor(200, 30, 30));
    QAction* open = file->addAction(QIcon(QPixmap::fromImage(strip)), "&Open...");
    open->setShortcut(QKeySequence("Ctrl+O"));
    file->addAction("&Save");
    file->addSeparator();
    QAction* checked = file->addAction("Show &log");
    checked->setCheckable(true);
    checked->setChecked(true);
    file->addAction("E&xport")->setEnabled(false);
    TXPMenu skin(&window);
    skin.SetActive(true);
    window.show();
    // The coordinates printed next are screen positions, so the window has to be on screen first.
    // On failure no "bar" line is printed and the process ends with 1.
    if (!QTest::qWaitForWindowExposed(&window)) return 1;
    const QPoint bar =
        window.menuBar()->mapToGlobal(window.menuBar()->actionGeometry(file->menuAction()).center());
    std::printf("bar %d %d\n", bar.x(), bar.y());
    // The C library holds back output that does not go to a terminal. Without the flush the line
    // could stay in the buffer while the test waits for it and this process waits for the click.
    std::fflush(stdout);
    // aboutToShow is emitted before the popup is on screen, when its position is not yet settled.
    // The zero timer puts the work off until the event loop runs again, and the wait inside it
    // makes sure the popup is exposed before its coordinates are read.
    QObject::connect(file, &QMenu::aboutToShow, [file, open] {
        QTimer::singleShot(0, file, [file, open] {
            if (!QTest::qWaitForWindowExposed(file)) return;
            const QPoint item = file->mapToGlobal(file->actionGeometry(open).center());
            std::printf("item %d %d\n", item.x(), item.y());
            std::fflush(stdout);
        });
    });
    // Capturing by reference works here because the signal arrives during app.exec(), while the
    // locals of this function still exist.
    QObject::connect(file, &QMenu::hovered, [&](QAction* action) {
        // Hovering another entry must not produce a "shot" line, since the test reads the
        // rectangle in it as that of the "Open" item.
        if (action != open) return;
        // repaint() paints at once, where update() would only queue the painting; the screenshot
        // below has to show the item already highlighted.
        file->repaint();
        const QRect item(file->mapToGlobal(file->actionGeometry(open).topLeft()),
                         file->actionGeometry(open).size());
        const QString path = QString::fromLocal8Bit(qgetenv("HOME")) + "/menu.png";
        // Window 0 stands for the whole screen, so the global coordinates of the item can be used
        // directly as pixel positions in the saved image.
        QGuiApplication::primaryScreen()->grabWindow(0).save(path);
        std::printf("shot %s %d %d %d %d\n", path.toUtf8().constData(), item.x(), item.y(), item.width(),
                    item.height());
        std::fflush(stdout);
    });
    return app.exec();
}

} // namespace

class XPMenuTest : public QObject {
    Q_OBJECT

  private slots:
    // Qt Test calls this before each test function and each data row. It is needed because the
    // application palette outlives a test, and one test below sets the highlight colour to black.
    void init() { UseClassicPalette(); }

    void coloursAreLightenedAndDarkened_data() {
        QTest::addColumn<QColor>("color");
        QTest::addColumn<int>("amount");
        QTest::addColumn<bool>("lighten");
        QTest::addColumn<QColor>("expected");
        // Lightening moves a channel by amount percent of its distance to 255: 0 + 255 * 0.5 =
        // 127.5, and the half goes to the even neighbour, 128.
        QTest::newRow("lighten black by 50: halves to even")
            << QColor(0, 0, 0) << 50 << true << QColor(128, 128, 128);
        QTest::newRow("lighten above 100 is white")
            << QColor(10, 20, 30) << 150 << true << QColor(255, 255, 255);
        QTest::newRow("lighten by 0") << QColor(10, 20, 30) << 0 << true << QColor(10, 20, 30);
        // Darkening subtracts the amount from red and blue, but 2 less from green: 100 - 10 = 90
        // and 100 - 8 = 92.
        QTest::newRow("darken 100 by 10: green 2 less")
            << QColor(100, 100, 100) << 10 << false << QColor(90, 92, 90);
        QTest::newRow("darken clamps at 0") << QColor(5, 0, 250) << 10 << false << QColor(0, 0, 240);
        // Because green loses 2 less than the amount, an amount of 1 raises it: 255 - 1 + 2 = 256,
        // which has to be cut to 255.
        QTest::newRow("darken clamps at 255") << QColor(255, 255, 255) << 1 << false << QColor(254, 255, 254);
    }
    void coloursAreLightenedAndDarkened() {
        QFETCH(QColor, color);
        QFETCH(int, amount);
        QFETCH(bool, lighten);
        QFETCH(QColor, expected);
        QCOMPARE(lighten ? LightenColor(color, amount) : DarkenColor(color, amount), expected);
    }

    void textOnADarkBackgroundIsLightenedElseTheFontsColour_data() {
        QTest::addColumn<QColor>("background");
        QTest::addColumn<QColor>("expected");
        // The lightened text is the background moved 90 percent of the way to white: 0 becomes
        // 229.5, rounded to 230, and 128 becomes 128 + 114.3, rounded to 242.
        QTest::newRow("navy") << QColor(0, 0, 128) << QColor(230, 230, 242);
        // Either test is enough to keep the font's colour. Here (200 + 120) / 2 = 160 passes the
        // limit of 150 although green is 0.
        QTest::newRow("red and blue average above 150") << QColor(200, 0, 120) << QColor(1, 2, 3);
        QTest::newRow("green above 200") << QColor(0, 201, 0) << QColor(1, 2, 3);
        // The green limit is exclusive: 201 keeps the font's colour, while 200 still counts as
        // dark and gives 200 + 55 * 0.9 = 249.5, rounded to 250.
        QTest::newRow("green at 200") << QColor(0, 200, 0) << QColor(230, 250, 230);
    }
    void textOnADarkBackgroundIsLightenedElseTheFontsColour() {
        QFETCH(QColor, background);
        QFETCH(QColor, expected);
        QWidget owner;
        TXPMenu skin(&owner);
        // A colour unlike any lightened result, so the rows can tell which of the two branches was
        // taken.
        skin.SetFontColor(TColor::Rgb(1, 2, 3));
        QCOMPARE(skin.ContrastTextColor(background), expected);
    }

    void bitmapsAreGreyedDimmedAndSearched() {
        QImage image = SolidImage(3, 2, QColor(0, 0, 0));
        image.setPixelColor(1, 0, QColor(255, 255, 255, 100));
        image.setPixelColor(2, 1, QColor(255, 0, 255));
        // Each channel becomes the mean of the three plus the amount, limited to 240. Black gives
        // 0 + 10, white would give 265 and is cut to 240, and magenta gives 170 + 10 = 180. The
        // alpha of 100 is carried over.
        const QImage grey = GrayBitmap(image, 10);
        QCOMPARE(grey.pixelColor(0, 0), QColor(10, 10, 10));
        QCOMPARE(grey.pixelColor(1, 0), QColor(240, 240, 240, 100));
        QCOMPARE(grey.pixelColor(2, 1), QColor(180, 180, 180));
        // Dimming lightens by a percentage: 128 + 127 * 0.3 = 166.1 gives 166, 0 + 76.5 goes to
        // the even 76, and 255 has no room left to move.
        const QImage dim = DimBitmap(SolidImage(1, 1, QColor(128, 0, 255)), 30);
        QCOMPARE(dim.pixelColor(0, 0), QColor(166, 76, 255));
        QCOMPARE(FindColorPixel(image, QColor(255, 0, 255)), std::optional<QPoint>(QPoint(2, 1)));
        // Several pixels are black; the one returned is the top left one. A colour that does not
        // occur gives an empty optional, as the next check shows.
        QCOMPARE(FindColorPixel(image, QColor(0, 0, 0)), std::optional<QPoint>(QPoint(0, 0)));
        QCOMPARE(FindColorPixel(image, QColor(1, 1, 1)), std::nullopt);
    }

    void aSilhouetteLeavesOutTheKeyColourOrTransparentPixels_data() {
        QTest::addColumn<bool>("alpha");
        QTest::newRow("key colour") << false;
        QTest::newRow("alpha") << true;
    }
    void aSilhouetteLeavesOutTheKeyColourOrTransparentPixels() {
        QFETCH(bool, alpha);
        QImage image = alpha ? SolidImage(2, 2, Qt::transparent)
                             : SolidImage(2, 2, QColor(1, 2, 3), QImage::Format_RGB32);
        image.setPixelColor(0, 0, Qt::red);
        image.setPixelColor(1, 1, Qt::green);
        QImage canvas = SolidImage(4, 4, Qt::white, QImage::Format_RGB32);
        QPainter painter(&canvas);
        // With a point given, the pixel at (1, 0) supplies the colour to leave out; without one,
        // transparency decides. The image lands at (1, 1), so its red and green pixels turn blue
        // at (1, 1) and (2, 2), whatever their own colours were.
        DrawTransparentBitmap(image, painter, 1, 1,
                              alpha ? std::nullopt : std::optional<QPoint>(QPoint(1, 0)), Qt::blue);
        painter.end();
        QCOMPARE(canvas.pixelColor(1, 1), QColor(Qt::blue));
        QCOMPARE(canvas.pixelColor(2, 2), QColor(Qt::blue));
        QCOMPARE(canvas.pixelColor(2, 1), QColor(Qt::white));
        QCOMPARE(canvas.pixelColor(1, 2), QColor(Qt::white));
        QCOMPARE(canvas.pixelColor(0, 0), QColor(Qt::white));
    }

    void drawingColoursComeFromTheSystemColoursOrTheProperties_data() {
        QTest::addColumn<int>("depth");
        QTest::addColumn<bool>("system");
        QTest::addColumn<bool>("dim");
        QTest::addColumn<QList<QColor>>("expected"); // Color, IconBack, Select, CheckFill, CheckFillSelected,
                                                     // SelectBorder, Disabled, Separator, Border, Shadow
        const QColor select(100, 150, 200);
        // The grey values are the palette colours lightened, such as 128 + 127 * 0.25 = 159.75,
        // rounded to 160 for the separator. The select colour is a fixed one for this navy
        // highlight: lightening it by 68 percent would give (173, 173, 214) instead.
        QTest::newRow("system colours, high colour")
            << 24 << true << false
            << QList<QColor>{QColor(246, 246, 246), QColor(218, 218, 218), QColor(198, 211, 239),
                             QColor(255, 238, 194), QColor(255, 192, 111), Highlight,
                             QColor(141, 141, 141), QColor(160, 160, 160), QColor(102, 104, 102),
                             QColor(116, 118, 116)};
        // At 8 bits no mixed shades are expected, just white and the palette's own colours.
        QTest::newRow("system colours, 8 bits")
            << 8 << true << false << QList<QColor>{Qt::white, Face,   Qt::white, Qt::white, Qt::white,
                                                   Highlight, Shadow, Shadow,    Shadow,    Shadow};
        // Dimming derives three fills from the one select colour, lightened by 68, 80 and 50
        // percent. Border and shadow have no property of their own here, so they match the system
        // row above.
        QTest::newRow("properties, dim colour")
            << 24 << false << true
            << QList<QColor>{QColor(1, 1, 1),          QColor(2, 2, 2),          LightenColor(select, 68),
                             LightenColor(select, 80), LightenColor(select, 50), QColor(3, 3, 3),
                             QColor(4, 4, 4),          QColor(5, 5, 5),          QColor(102, 104, 102),
                             QColor(116, 118, 116)};
        // At 8 bits the select colour is used as set, even though dimming is on.
        QTest::newRow("properties, 8 bits")
            << 8 << false << true << QList<QColor>{QColor(1, 1, 1), QColor(2, 2, 2),       select,
                                                   Qt::white,       QColor(192, 192, 192), QColor(3, 3, 3),
                                                   QColor(4, 4, 4), QColor(5, 5, 5),       Shadow,
                                                   Shadow};
    }
    void drawingColoursComeFromTheSystemColoursOrTheProperties() {
        QFETCH(int, depth);
        QFETCH(bool, system);
        QFETCH(bool, dim);
        QFETCH(QList<QColor>, expected);
        QWidget owner;
        TDepthMenu skin(&owner, depth);
        // The properties are set in the system rows as well, so those rows also show that the
        // values are ignored while system colours are in use.
        skin.SetColor(TColor::Rgb(1, 1, 1));
        skin.SetIconBackColor(TColor::Rgb(2, 2, 2));
        skin.SetSelectColor(TColor::Rgb(100, 150, 200));
        skin.SetSelectBorderColor(TColor::Rgb(3, 3, 3));
        skin.SetDisabledColor(TColor::Rgb(4, 4, 4));
        skin.SetSeparatorColor(TColor::Rgb(5, 5, 5));
        skin.UseDimColor = dim;
        skin.SetUseSystemColors(system);
        const TXPDrawColors& c = skin.DrawColors();
        // The order has to follow the list given for the "expected" column, as the two lists are
        // compared position by position.
        const QList<QColor> actual{c.EffColor,          c.EffIconBackColor,          c.EffSelectColor,
                                   c.EffCheckFillColor, c.EffCheckFillSelectedColor, c.EffSelectBorderColor,
                                   c.EffDisabledColor,  c.EffSeparatorColor,         c.EffBorderColor,
                                   c.EffShadowColor};
        QCOMPARE(actual, expected);
    }

    void systemColoursFontAndPaletteChangesMarkTheColours() {
        QWidget owner;
        TXPMenu skin(&owner);
        QCOMPARE(skin.DrawColors().EffSelectColor, QColor(198, 211, 239));
        // DrawColors brings marked colours up to date and clears the mark, so a mark seen later
        // comes from the change made after this point.
        QVERIFY(!skin.ColorsMarked());
        skin.SetUseSystemColors(false);
        QVERIFY(skin.ColorsMarked());
        // With system colours off and no select colour set, the palette's highlight is used as it
        // is, without lightening.
        QCOMPARE(skin.DrawColors().EffSelectColor, Highlight);
        skin.SetUseSystemColors(true);
        // Called for its effect alone: it clears the mark left by the line above, so that the
        // check after SetFont proves something.
        skin.DrawColors();
        skin.SetFont(QFont("Sans Serif", 12));
        QVERIFY(skin.ColorsMarked());
        skin.DrawColors();
        QPalette palette = QApplication::palette();
        palette.setColor(QPalette::Highlight, QColor(0, 0, 0));
        QApplication::setPalette(palette);
        // No event loop runs in between, so the mark has to be in place as soon as setPalette
        // returns.
        QVERIFY(skin.ColorsMarked());
        // Black is not the navy that has a fixed select colour, so the general rule applies: 255 *
        // 0.68 = 173.4, rounded to 173.
        QCOMPARE(skin.DrawColors().EffSelectColor, QColor(173, 173, 173));
    }

    void itemsAreMeasuredFromTheirTextIconAndKind_data() {
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("shortCut");
        QTest::addColumn<int>("iconSize");
        QTest::addColumn<bool>("top");
        QTest::addColumn<bool>("subItems");
        QTest::addColumn<QString>("measured"); // the text whose width counts
        QTest::addColumn<int>("extra");        // pixels besides it and the 5 every item adds
        // The 24 is the least width of the icon column in a popup. A wider icon replaces it
        // instead of adding to it, as the row with 30 shows, and a menu bar item has no such
        // column, so its icon counts with its bare width.
        QTest::newRow("plain") << "Save"
                               << "" << 0 << false << false << "Save" << 24;
        // The caption holds three ampersands, yet the width of just one is taken off the measured
        // text.
        QTest::newRow("two & count once") << "&Save && go"
                                          << "" << 0 << false << false << "&Save && go" << 24;
        QTest::newRow("shortcut adds WWW") << "Open"
                                           << "Ctrl+O" << 0 << false << false << "OpenCtrl+OWWW" << 24;
        QTest::newRow("sub-items add 6") << "Recent"
                                         << "" << 0 << false << true << "Recent" << 24 + 6;
        QTest::newRow("wide icon") << "Save"
                                   << "" << 30 << false << false << "Save" << 30;
        QTest::newRow("top item without icon") << "File"
                                               << "" << 0 << true << true << "File" << 0;
        QTest::newRow("top item with icon") << "File"
                                            << "" << 16 << true << false << "File" << 16;
    }
    void itemsAreMeasuredFromTheirTextIconAndKind() {
        QFETCH(QString, caption);
        QFETCH(QString, shortCut);
        QFETCH(int, iconSize);
        QFETCH(bool, top);
        QFETCH(bool, subItems);
        QFETCH(QString, measured);
        QFETCH(int, extra);
        QWidget owner;
        TXPMenu skin(&owner);
        const QFontMetrics metrics(skin.Font());
        TXPMenuItem item{.Caption = caption, .ShortCut = shortCut, .TopItem = top, .HasSubItems = subItems};
        if (iconSize) item.Icon = SolidImage(iconSize, iconSize, Qt::red);
        // The width goes in as well as out: it is raised when the item needs more and otherwise
        // left alone. Starting from 0 gives the item's own need.
        int width = 0, height = 0;
        skin.MeasureMenuItem(item, width, height);
        const int ampersand = measured.contains('&') ? metrics.horizontalAdvance('&') : 0;
        QCOMPARE(width, metrics.horizontalAdvance(measured) + 5 - ampersand + extra);
        const int textHeight = metrics.height();
        // The height is the text height plus three quarters of it, with halves rounded to even: 14
        // gives 14 + 10 = 24 and 18 gives 18 + 14 = 32. An icon with 6 pixels added wins if it is
        // taller.
        const int expectedHeight = textHeight + static_cast<int>(std::nearbyint(textHeight * 0.75));
        QCOMPARE(height, std::max(expectedHeight, iconSize + 6));
        int bigger = width + 50;
        skin.MeasureMenuItem(item, bigger, height);
        QCOMPARE(bigger, width + 50); // only ever raised
    }

    void aSeparatorIsFourPixelsHigh() {
        QWidget owner;
        TXPMenu skin(&owner);
        // The height starts above the result on purpose: unlike the width it is overwritten, so 30
        // comes back as 4. The width holds just the 5 pixels and the icon column, with nothing for
        // the dash.
        int width = 0, height = 30;
        skin.MeasureMenuItem({.Caption = "-"}, width, height);
        QCOMPARE(height, 4);
        QCOMPARE(width, 5 + 24);
    }

    void theStyleMeasuresOnlyMenusItSkins() {
        QWidget window;
        QMenu menu(&window);
        menu.addAction("Open");
        QAction* separator = menu.addSeparator();
        QAction* save = menu.addAction("Save");
        // Polishing first lets the style and font settle, so the sizes taken next are a fair
        // baseline. They have to be read before the skin is made, since later checks compare
        // against them.
        menu.ensurePolished();
        const QSize base = menu.sizeHint();
        const int baseSeparator = menu.actionGeometry(separator).height();
        TXPMenu skin(&window);
        QCOMPARE(menu.sizeHint(), base); // not active: the base style's sizes
        skin.SetActive(true);
        QCOMPARE(menu.actionGeometry(separator).height(), 4);
        QVERIFY(menu.sizeHint() != base);
        skin.SetActive(false);
        QCOMPARE(menu.sizeHint(), base);
        QCOMPARE(menu.actionGeometry(separator).height(), baseSeparator);
        skin.SetActive(true);
        menu.setProperty("Tag", XPMenuSkipTag);
        // A change of the Tag property or of XPControls is followed by this call before the sizes
        // are read again. QMenu keeps the item rectangles it has worked out, so reading them
        // straight away could return the old layout.
        skin.SkinComponent(&menu);
        QCOMPARE(menu.sizeHint(), base);
        menu.setProperty("Tag", QVariant());
        // The menu is a popup, so with just the main menu chosen it falls back to the base style's
        // sizes.
        skin.XPControls = xcMainMenu;
        skin.SkinComponent(&menu);
        QCOMPARE(menu.sizeHint(), base);
        skin.XPControls = AllXPControls;
        // The tag also works on a single action: that item keeps the base height while its
        // neighbour in the same menu is still measured by the skin.
        save->setProperty("Tag", XPMenuSkipTag);
        skin.SkinComponent(&menu);
        int width = 0, height = 0;
        skin.MeasureMenuItem({.Caption = "Open"}, width, height);
        QCOMPARE(menu.actionGeometry(menu.actions().at(0)).height(), height);
        QVERIFY(menu.actionGeometry(save).height() != height);
    }

    void aMenuOfAWindowWithoutItsOwnSkinTakesTheFirst() {
        QWidget skinned, other;
        TXPMenu skin(&skinned);
        skin.SetActive(true);
        QMenu menu(&other);
        QMenuBar bar(&other);
        // Neither the menu nor the bar was passed to the skin. MenuFor looks at the window they
        // belong to, finds no skin there and falls back to the active one of another window.
        QCOMPARE(TXPMenuManager::Instance()->MenuFor(&menu), &skin);
        QCOMPARE(TXPMenuManager::Instance()->MenuFor(&bar), &skin);
        // A tag on the window shuts out the menus in it, so the fallback no longer applies.
        other.setProperty("Tag", XPMenuSkipTag);
        QCOMPARE(TXPMenuManager::Instance()->MenuFor(&menu), nullptr);
        QWidget own;
        TXPMenu ownSkin(&own);
        QMenu ownMenu(&own);
        QCOMPARE(TXPMenuManager::Instance()->MenuFor(&ownMenu), nullptr); // its own skin is off
    }

    void aSelectedPopupItemIsFilledAndFramedWhateverTheSelectColour() {
        QWidget owner;
        TXPMenu skin(&owner);
        // The select colour counts only with system colours off; otherwise the green set next
        // would be ignored and its absence below would show nothing.
        skin.SetUseSystemColors(false);
        skin.SetSelectColor(TColor::Rgb(10, 200, 10));
        skin.SetSelectBorderColor(TColor::Rgb(200, 10, 10));
        const QImage shown = Painted(skin, {.Caption = "Open"}, QSize(120, 22), true);
        // The item covers columns 10 to 129 and rows 10 to 31. The fill is a fixed colour, so the
        // green select colour must not appear anywhere.
        QCOMPARE(shown.pixelColor(60, 20), QColor(255, 238, 194));
        QCOMPARE(shown.pixelColor(60, 11), QColor(200, 10, 10)); // one pixel in from the top
        QCOMPARE(shown.pixelColor(10, 20), QColor(200, 10, 10));
        QCOMPARE(shown.pixelColor(129, 20), QColor(200, 10, 10));
        QCOMPARE(shown.pixelColor(60, 31), QColor(200, 10, 10)); // the last row
        QVERIFY(Count(shown, QColor(10, 200, 10), shown.rect()) == 0);
        // A disabled item is not filled, though it counts as highlighted.
        const QImage disabled = Painted(skin, {.Caption = "Open", .Enabled = false}, QSize(120, 22), true);
        QCOMPARE(Count(disabled, QColor(255, 238, 194), disabled.rect()), 0);
        QCOMPARE(Count(disabled, QColor(200, 10, 10), disabled.rect()), 0);
    }

    void aSeparatorIsOneLineAcrossTheTextArea() {
        QWidget owner;
        TXPMenu skin(&owner);
        const QColor separator = skin.DrawColors().EffSeparatorColor;
        const QImage shown = Painted(skin, {.Caption = "-"}, QSize(100, 4));
        const int y = 10 + 2; // half of the height 5 rounds to even
        QCOMPARE(shown.pixelColor(10 + 24 + 7, y), separator);
        QCOMPARE(shown.pixelColor(109, y), separator);
        QVERIFY(shown.pixelColor(10 + 24 + 6, y) != separator);
        // The line runs from column 41 to 109, which is 69 pixels. Counting over the whole item
        // gives the same 69 and so rules out a second row or a piece in the icon column.
        QCOMPARE(Count(shown, separator, QRect(10, 10, 100, 4)), 100 - 24 - 7);
    }

    void aCheckedItemShowsABoxOrAFrameBehindItsImage() {
        QWidget owner;
        TXPMenu skin(&owner);
        const TXPDrawColors c = skin.DrawColors();
        const QImage box = Painted(skin, {.Caption = "Log", .Checked = true}, QSize(120, 24));
        // A 10 x 10 box centred in the 24-pixel icon column, framed one pixel outside.
        const QRect check(10 + 7, 10 + 7, 10, 10);
        QCOMPARE(box.pixelColor(check.left() - 1, check.top() - 1), c.EffCheckedColor);
        QCOMPARE(box.pixelColor(check.right() + 1, check.bottom() + 1), c.EffCheckedColor);
        // The exact shape of the mark is left open; ten pixels are enough to show that one was
        // drawn inside the box.
        QVERIFY(Count(box, XPCheckMarkColor, check) >= 10);
        QCOMPARE(box.pixelColor(check.left() - 2, check.top() - 2), c.EffIconBackColor);
        TXPMenuItem withImage{.Caption = "Log", .Checked = true};
        // A transparent image still counts as an image but hides nothing, so the frame and the
        // fill behind it can be read. With an image present the check mark is left out.
        withImage.Icon = SolidImage(16, 16, Qt::transparent);
        const QImage frame = Painted(skin, withImage, QSize(120, 24));
        QCOMPARE(frame.pixelColor(10 + 1, 10 + 2), c.EffSelectBorderColor);
        QCOMPARE(frame.pixelColor(10 + 5, 10 + 10), c.EffCheckFillColor);
        QCOMPARE(Count(frame, XPCheckMarkColor, frame.rect()), 0);
    }

    void imagesAreDimmedGreyedOrShadowedByTheItemsState_data() {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("selected");
        QTest::addColumn<int>("depth");
        QTest::addColumn<QColor>("image");
        QTest::addColumn<QPoint>("at");
        // Dimming gives 160 + 95 * 0.3 = 188.5 and 20 + 235 * 0.3 = 90.5, both rounded to the even
        // value below: 188 and 90.
        QTest::newRow("enabled: dimmed by 30") << true << false << 24 << QColor(188, 90, 90) << QPoint(0, 0);
        QTest::newRow("enabled, 8 bits: as it is")
            << true << false << 8 << QColor(160, 20, 20) << QPoint(0, 0);
        QTest::newRow("disabled: grey, then 40 % to white")
            << false << false << 24 << QColor(147, 147, 147) << QPoint(0, 0);
        QTest::newRow("selected: as it is, one pixel up and left")
            << true << true << 24 << QColor(160, 20, 20) << QPoint(-1, -1);
    }
    void imagesAreDimmedGreyedOrShadowedByTheItemsState() {
        QFETCH(bool, enabled);
        QFETCH(bool, selected);
        QFETCH(int, depth);
        QFETCH(QColor, image);
        QFETCH(QPoint, at);
        QWidget owner;
        TDepthMenu skin(&owner, depth);
        TXPMenuItem item{.Caption = "Open", .Enabled = enabled};
        item.Icon = SolidImage(16, 16, QColor(160, 20, 20));
        const QImage shown = Painted(skin, item, QSize(120, 24), selected);
        // The icon column is 24 wide: a 16-pixel image starts at 24 / 2 - 8 - 1 = 3, 3 below the top + 1.
        const QPoint origin = QPoint(10 + 3, 10 + 4) + at;
        // The first and the last pixel of the image are compared, so a wrong size or a shift by
        // one pixel fails as well as a wrong colour.
        QCOMPARE(shown.pixelColor(origin), image);
        QCOMPARE(shown.pixelColor(origin + QPoint(15, 15)), image);
        // The image has moved up and left by one, so its shadow reaches past its last pixel at +15
        // to +17. Its colour is the fixed fill darkened by 50: (205, 190, 144).
        if (selected) // the shadow two pixels right and down
            QCOMPARE(shown.pixelColor(origin + QPoint(17, 17)), DarkenColor(QColor(255, 238, 194), 50));
        // The greyed image is a uniform 147 and cannot supply the disabled colour, so the pixels
        // found here come from the caption.
        if (!enabled) QVERIFY(Count(shown, skin.DrawColors().EffDisabledColor, shown.rect()) > 0);
    }

    void aGradientNeedsHighColour() {
        QWidget owner;
        TDepthMenu high(&owner, 24);
        high.Gradient = true;
        const QImage shaded = Painted(high, {.Caption = "Open"}, QSize(120, 22));
        // The shade changes from column to column: the first is lightened by 1 percent, the second
        // by 4. On the 8-bit skin below, the icon column and the text area each keep one flat
        // colour.
        QCOMPARE(shaded.pixelColor(10, 12), LightenColor(high.DrawColors().EffIconBackColor, 1));
        QCOMPARE(shaded.pixelColor(11, 12), LightenColor(high.DrawColors().EffIconBackColor, 4));
        TDepthMenu low(&owner, 8);
        low.Gradient = true;
        const QImage flat = Painted(low, {.Caption = "Open"}, QSize(120, 22));
        QCOMPARE(flat.pixelColor(11, 12), low.DrawColors().EffIconBackColor);
        QCOMPARE(flat.pixelColor(100, 12), low.DrawColors().EffColor);
    }

    void aSelectedMenuBarItemHasItsShadowAtTheRight() {
        QWidget owner;
        TXPMenu skin(&owner);
        QFont font = skin.Font();
        // The point size is fixed because the layout of a menu bar item depends on it; the next
        // test covers 9 points.
        font.setPointSize(8);
        skin.SetFont(font);
        const TXPDrawColors c = skin.DrawColors();
        const QImage shown = Painted(skin, {.Caption = "File", .TopItem = true}, QSize(60, 20), true);
        QCOMPARE(shown.pixelColor(10 + 20, 10 + 10), c.EffSelectColor);
        QCOMPARE(shown.pixelColor(10, 10 + 10), c.EffSelectBorderColor);
        QCOMPARE(shown.pixelColor(10 + 20, 10), c.EffSelectBorderColor);
        // The item is 60 wide, but its right frame line is at column 52. The seven columns after
        // it belong to the shadow.
        QCOMPARE(shown.pixelColor(10 + 60 - 8, 10 + 10), c.EffSelectBorderColor);
        // The shadow is weakest at its upper end, 10 here against 100 further down the same
        // column, and fades again towards the right edge.
        QCOMPARE(shown.pixelColor(10 + 60 - 7, 10 + 1), DarkenColor(c.EffMenuBarColor, 10));
        QCOMPARE(shown.pixelColor(10 + 60 - 7, 10 + 15), DarkenColor(c.EffMenuBarColor, 100));
        QCOMPARE(shown.pixelColor(10 + 60 - 1, 10 + 10), DarkenColor(c.EffMenuBarColor, 10));
        // Hovering without selection gives the fixed fill and the same frame but no shadow: a
        // pixel in the shadow's columns still has the bar's colour.
        const QImage hot = Painted(skin, {.Caption = "File", .TopItem = true}, QSize(60, 20), false, true);
        QCOMPARE(hot.pixelColor(10 + 20, 10 + 10), QColor(255, 238, 194));
        QCOMPARE(hot.pixelColor(10 + 60 - 8, 10 + 10), c.EffSelectBorderColor);
        QCOMPARE(hot.pixelColor(10 + 60 - 3, 10 + 10), c.EffMenuBarColor);
    }

    void atNinePointsTheMenuBarItemsShadowIsDrawnWhole() {
        QWidget owner;
        TXPMenu skin(&owner);
        QFont font = skin.Font();
        font.setPointSize(9);
        skin.SetFont(font);
        const TXPDrawColors c = skin.DrawColors();
        const QImage shown = Painted(skin, {.Caption = "File", .TopItem = true}, QSize(60, 20), true);
        // The 6 pixels it grows by come from its own width: the shadow ends at its right edge.
        QCOMPARE(shown.pixelColor(10 + 60 - 8, 10 + 10), c.EffSelectBorderColor);
        // Its seven columns, darkest at the frame, across a row below the rounded corner.
        const int darken[] = {100, 100, 60, 60, 30, 10, 10};
        for (int i = 0; i < 7; ++i)
            QCOMPARE(shown.pixelColor(10 + 60 - 7 + i, 10 + 12), DarkenColor(c.EffMenuBarColor, darken[i]));
        QCOMPARE(shown.pixelColor(10 + 60, 10 + 10), QColor(Qt::white)); // nothing past it
    }

    void anItemIsMeasuredAndDrawnInItsActionsFont() {
        QWidget window;
        QMenu menu(&window);
        QAction* plain = menu.addAction("Standard profile");
        QAction* other = menu.addAction("Other");
        TXPMenu skin(&window);
        skin.SetActive(true);
        const int width = menu.actionGeometry(plain).width();
        // grab() renders the menu into a pixmap without showing it, so no open popup is needed.
        const QImage before = menu.grab().toImage();
        QFont bold = plain->font();
        bold.setBold(true);
        plain->setFont(bold);
        // The new font makes the item wider, so the menu has to be laid out again before its
        // geometry is read.
        skin.SkinComponent(&menu);
        QVERIFY(menu.actionGeometry(plain).width() > width);
        const QImage after = menu.grab().toImage();
        const QColor text = ColorToRGB(skin.FontColor());
        // The rectangles come from the wider bold layout, and the first picture was taken before
        // it grew. Clipping to that picture keeps the counts inside both images and compares equal
        // areas.
        const QRect plainRect = menu.actionGeometry(plain).intersected(before.rect());
        const QRect otherRect = menu.actionGeometry(other).intersected(before.rect());
        // Bold strokes cover more pixels in the text colour; the margin of 10 keeps a few stray
        // edge pixels from passing as bold. The other item must not change at all.
        QVERIFY(Count(after, text, plainRect) > Count(before, text, plainRect) + 10);
        QCOMPARE(Count(after, text, otherRect), Count(before, text, otherRect));
        // The skin's own size and family stay.
        int measured = 0, height = 0;
        TXPMenuItem item{.Caption = "Standard profile"};
        item.Font = bold;
        skin.MeasureMenuItem(item, measured, height);
        // From the action's font the weight is taken over, while family and size are those of the
        // skin.
        QCOMPARE(skin.ItemFont(item).family(), skin.Font().family());
        QCOMPARE(skin.ItemFont(item).pointSize(), skin.Font().pointSize());
        QVERIFY(skin.ItemFont(item).bold());
    }

    void aSkinnedPopupKeepsAFrameLine() {
        QWidget window;
        QMenu menu(&window);
        menu.addAction("Open");
        menu.addAction("Save");
        TXPMenu skin(&window);
        skin.SetActive(true);
        const QImage shown = menu.grab().toImage();
        const QColor border = skin.DrawColors().EffBorderColor;
        const int w = shown.width(), h = shown.height();
        // The middle of each of the four sides is sampled, so a frame line missing on one side is
        // enough to fail, and the message names the point and the colour found.
        for (const QPoint at :
             {QPoint(0, h / 2), QPoint(w - 1, h / 2), QPoint(w / 2, 0), QPoint(w / 2, h - 1)})
            QVERIFY2(
                shown.pixelColor(at) == border,
                qPrintable(QString("%1,%2: %3").arg(at.x()).arg(at.y()).arg(shown.pixelColor(at).name())));
        // Inside the line, the items' own colours.
        QVERIFY(shown.pixelColor(w / 2, h / 2) != border);
    }

    void withDrawMenuBarTheBarTakesItsOwnColour_data() {
        QTest::addColumn<bool>("drawMenuBar");
        QTest::addColumn<QColor>("expected");
        QTest::newRow("DrawMenuBar") << true << QColor(9, 99, 199);
        QTest::newRow("system colour") << false << Face;
    }
    void withDrawMenuBarTheBarTakesItsOwnColour() {
        QFETCH(bool, drawMenuBar);
        QFETCH(QColor, expected);
        QWidget owner;
        TXPMenu skin(&owner);
        skin.SetMenuBarColor(TColor::Rgb(9, 99, 199));
        skin.DrawMenuBar = drawMenuBar;
        const QImage shown = Painted(skin, {.Caption = "File", .TopItem = true}, QSize(60, 20));
        // The two points lie one pixel inside opposite corners, clear of the caption, so they show
        // the background across the whole item.
        QCOMPARE(shown.pixelColor(10 + 1, 10 + 1), expected);
        QCOMPARE(shown.pixelColor(10 + 58, 10 + 18), expected);
    }

    void aFlatMenuWindowLosesTwoCornersAndCastsAShadow() {
        // The cut corners are the top right and the bottom left, where a shadow shifted two pixels
        // right and down leaves small steps uncovered. The cut is stepped: (49, 0) and (48, 1) are
        // out, (47, 2) is in.
        const QRegion region = TXPMenu::MenuWindowRegion(QSize(50, 40));
        QVERIFY(!region.contains(QPoint(49, 0)) && !region.contains(QPoint(48, 1)));
        QVERIFY(!region.contains(QPoint(0, 39)) && !region.contains(QPoint(1, 38)));
        QVERIFY(region.contains(QPoint(0, 0)) && region.contains(QPoint(49, 39)) &&
                region.contains(QPoint(47, 2)));
        QWidget owner;
        TXPMenu skin(&owner);
        QImage canvas = SolidImage(50, 40, Qt::white, QImage::Format_RGB32);
        QPainter painter(&canvas);
        skin.DrawMenuWindowBorder(painter, canvas.size(), false);
        painter.end();
        const TXPDrawColors c = skin.DrawColors();
        QCOMPARE(canvas.pixelColor(0, 0), c.EffBorderColor);
        // In a window 50 wide the border ends at column 47, and columns 48 and 49 hold the shadow.
        // The shadow starts two pixels down and in, so (1, 39) keeps the canvas white.
        QCOMPARE(canvas.pixelColor(47, 20), c.EffBorderColor);
        QCOMPARE(canvas.pixelColor(48, 20), c.EffShadowColor);
        QCOMPARE(canvas.pixelColor(49, 2), c.EffShadowColor);
        QCOMPARE(canvas.pixelColor(20, 39), c.EffShadowColor);
        QCOMPARE(canvas.pixelColor(1, 39), QColor(Qt::white));
    }

    void anOpenSkinnedMenuShowsItsSelectedItemOnScreen() {
        const test::TDisplaySession session(24, 480, 320);
        if (!session.Running()) RVN_NO_DISPLAY("no X server: " + session.Error());
        test::TXTest input(session.Display());
        QVERIFY2(input.Ok(), "no XTEST on the X server");
        // Starts this same program with the option that main looks for. The session and the input
        // connection are made first, so the window has a display to open on.
        test::TDisplayChild window({QCoreApplication::applicationFilePath().toStdString(), MenuWindowOption});
        // Each step needs the line before it: the click needs the bar's position, the click opens
        // the menu that reports the item, and moving there triggers the screenshot. The child's
        // output serves as the failure message.
        const auto bar = window.WaitForLine("bar ");
        QVERIFY2(bar, window.Output().c_str());
        int x = 0, y = 0;
        QCOMPARE(std::sscanf(bar->c_str(), "bar %d %d", &x, &y), 2);
        input.Click(x, y);
        const auto item = window.WaitForLine("item ");
        QVERIFY2(item, window.Output().c_str());
        QCOMPARE(std::sscanf(item->c_str(), "item %d %d", &x, &y), 2);
        input.MoveTo(x, y);
        const auto shot = window.WaitForLine("shot ");
        QVERIFY2(shot, window.Output().c_str());
        char path[512];
        QRect rect;
        int left, top, width, height;
        // The 511 leaves room for the terminating zero in the buffer. %s stops at white space, so
        // the path must not contain any. Five converted values mean that the path and the whole
        // rectangle were read.
        QCOMPARE(std::sscanf(shot->c_str(), "shot %511s %d %d %d %d", path, &left, &top, &width, &height), 5);
        const QImage screen(QString::fromUtf8(path));
        QVERIFY(!screen.isNull());
        const QString keep = qEnvironmentVariable("RAVELIN_SCREENSHOTS");
        if (!keep.isEmpty()) screen.save(keep + "/skinned-menu.png");
        // The item's frame (one pixel in at the top, on its last row) in the selection
        // border colour, which is the highlight colour; inside, the fixed fill.
        QCOMPARE(screen.pixelColor(left + width / 2, top + 1), Highlight);
        QCOMPARE(screen.pixelColor(left, top + height / 2), Highlight);
        QCOMPARE(screen.pixelColor(left + width - 1, top + height / 2), Highlight);
        QCOMPARE(screen.pixelColor(left + width / 2, top + height - 1), Highlight);
        QCOMPARE(screen.pixelColor(left + width / 2, top + 2), QColor(255, 238, 194));
        // The caption, shortcut, icon and frame cover part of the item, so the fill is asked to
        // take more than half of its area, not all of it.
        QVERIFY(Count(screen, QColor(255, 238, 194), QRect(left, top, width, height)) > width * height / 2);
    }
};

// The option is tested before a QApplication exists, because a process can have one at a time and
// RunMenuWindow makes its own. Other arguments go on to Qt Test, and its result becomes the exit
// code.
int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == MenuWindowOption) return RunMenuWindow(argc, argv);
    QApplication app(argc, argv);
    XPMenuTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "XPMenu_test.moc"
