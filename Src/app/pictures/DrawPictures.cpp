// Draws the program's pictures at build time: the splash picture, the
// program's icon and the toolbar glyphs that the style does not offer, as PNG
// files in the folder given, which the build compiles into the program as
// resources.

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <utility>

namespace {

// A closed path through points given as fractions of a box (at maps them).
template <class TAt>
QPainterPath Polygon(const TAt& at, std::initializer_list<std::pair<double, double>> points) {
    QPainterPath path;
    for (const auto& [fx, fy] : points) {
        // A new path has no elements, so the first point starts the outline and each later one
        // adds an edge.
        if (path.elementCount() == 0)
            path.moveTo(at(fx, fy));
        else
            path.lineTo(at(fx, fy));
    }
    // Adds the edge from the last point back to the first; a fill would close by itself, but a pen
    // would leave that side open.
    path.closeSubpath();
    return path;
}

// The emblem: the plan of a ravelin (an arrowhead-shaped outwork) seen from
// above, with a play sign in it, filling box.
void DrawEmblem(QPainter& painter, QRectF box) {
    // Maps fractions of the box to pixels: in the splash's box at (22, 14), 58 wide and high, the
    // tip (0.50, 0.02) lands at (51, 15.16).
    const auto at = [&box](double fx, double fy) {
        return QPointF(box.left() + fx * box.width(), box.top() + fy * box.height());
    };
    const QPainterPath outer =
        Polygon(at, {{0.50, 0.02}, {0.98, 0.42}, {0.84, 0.98}, {0.16, 0.98}, {0.02, 0.42}});
    QLinearGradient warm(at(0.5, 0.0), at(0.5, 1.0));
    warm.setColorAt(0.0, QColor(255, 196, 84));
    warm.setColorAt(1.0, QColor(222, 98, 36));
    // The outline grows with the box but never gets thinner than a pixel: about 2.1 for the
    // splash's 58, and 1.0 for the small icon, where 15 / 28 would give 0.54.
    painter.setPen(QPen(QColor(120, 44, 12), std::max(1.0, box.width() / 28)));
    painter.setBrush(warm);
    painter.drawPath(outer);

    const QPainterPath inner =
        Polygon(at, {{0.50, 0.20}, {0.80, 0.46}, {0.71, 0.84}, {0.29, 0.84}, {0.20, 0.46}});
    painter.setPen(Qt::NoPen);
    // Alpha 90 lets the warm gradient show through the inner shape.
    painter.setBrush(QColor(120, 44, 12, 90));
    painter.drawPath(inner);

    const QPainterPath play = Polygon(at, {{0.41, 0.38}, {0.66, 0.56}, {0.41, 0.74}});
    painter.setBrush(Qt::white);
    painter.drawPath(play);
}

void DrawFilmStrip(QPainter& painter, double top, double height, double width) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(16, 18, 24));
    // The strip runs 4 pixels past both sides, so its smoothed ends fall outside the picture.
    painter.drawRect(QRectF(-4, top, width + 8, height));
    // All distances in the strip follow from this. A height of 52 gives 6.5: perforations 9.75
    // wide, one every 19.5 pixels, each row 3.9 from its edge of the strip.
    const double hole = height / 8;
    painter.setBrush(QColor(214, 220, 230));
    for (double x = 4; x < width; x += hole * 3) {
        painter.drawRoundedRect(QRectF(x, top + hole * 0.6, hole * 1.5, hole), 1.5, 1.5);
        painter.drawRoundedRect(QRectF(x, top + height - hole * 1.6, hole * 1.5, hole), 1.5, 1.5);
    }
    // Frames that shrink from left to right: the same picture, smaller.
    const double frameTop = top + hole * 2.2;
    // Starting 2.2 holes down and taking off 4.4 keeps the frames clear of both rows, which reach
    // 1.6 holes inwards. For a height of 52 the first frame is 23.4 high.
    const double frameHeight = height - hole * 4.4;
    double x = 10;
    for (int i = 0; i < 6; ++i) {
        // The scale falls from 1.0 to 0.5 over the six frames, so with a first frame 35.1 wide the
        // last is 17.55 wide. The offset in the frame's top keeps all of them on one centre line.
        const double scale = 1.0 - i * 0.1;
        const double w = frameHeight * 1.5 * scale;
        const double h = frameHeight * scale;
        const QRectF frame(x, frameTop + (frameHeight - h) / 2, w, h);
        QLinearGradient sky(frame.topLeft(), frame.bottomLeft());
        sky.setColorAt(0.0, QColor(90, 170, 235));
        sky.setColorAt(0.62, QColor(200, 230, 250));
        // The stops at 0.62 and 0.63 lie so close together that sky turns to grass at a sharp
        // horizon instead of blending.
        sky.setColorAt(0.63, QColor(70, 150, 80));
        sky.setColorAt(1.0, QColor(40, 110, 60));
        painter.setBrush(sky);
        painter.drawRect(frame);
        painter.setBrush(QColor(255, 220, 90));
        painter.drawEllipse(QPointF(frame.left() + w * 0.72, frame.top() + h * 0.28), h * 0.12, h * 0.12);
        x += w + 8;
    }
}

// Paints from back to front, so the order of the steps decides what covers what: background, glow,
// waves, emblem, texts, film strip. The size is slightly above TAboutBox's SplashWidth and
// SplashHeight.
QImage DrawSplash() {
    QImage image(366, 265, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient night(0, 0, 120, 265);
    night.setColorAt(0.0, QColor(10, 28, 58));
    night.setColorAt(1.0, QColor(16, 88, 104));
    // A new QImage holds undefined pixels, so this opaque fill has to cover the whole picture
    // before anything translucent is laid over it.
    painter.fillRect(image.rect(), night);

    QRadialGradient glow(QPointF(300, 40), 220);
    glow.setColorAt(0.0, QColor(120, 200, 230, 90));
    // The same colour at alpha 0 ends the glow: beyond 220 pixels from its centre the background
    // stays as it was.
    glow.setColorAt(1.0, QColor(120, 200, 230, 0));
    painter.fillRect(image.rect(), glow);

    // Waves through the middle, where the about text scrolls over a darker copy.
    for (int i = 0; i < 7; ++i) {
        QPainterPath wave;
        // Each wave lies 9 pixels below the one before, from 104 to 158, and is flatter and
        // fainter: the height of its swing falls from 10 to 4.6, its alpha from 70 to 28.
        const double base = 104 + i * 9;
        wave.moveTo(-10, base);
        for (double x = -10; x <= 376; x += 4)
            wave.lineTo(x, base + 10 * std::sin((x + i * 23) / 38.0) * (1.0 - i * 0.09));
        painter.setPen(QPen(QColor(140, 220, 235, 70 - i * 7), 1.6));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(wave);
    }

    DrawEmblem(painter, QRectF(22, 14, 58, 58));

    QFont title(QStringLiteral("Sans Serif"));
    title.setPixelSize(40);
    title.setBold(true);
    painter.setFont(title);
    // The title is drawn twice: first in translucent black as a shadow, then in white 2 pixels
    // further up and left.
    painter.setPen(QColor(0, 0, 0, 110));
    painter.drawText(QPointF(96, 60), QStringLiteral("Ravelin"));
    painter.setPen(Qt::white);
    painter.drawText(QPointF(94, 58), QStringLiteral("Ravelin"));

    QFont subtitle(QStringLiteral("Sans Serif"));
    subtitle.setPixelSize(13);
    painter.setFont(subtitle);
    painter.setPen(QColor(255, 206, 120));
    painter.drawText(QPointF(97, 77), QStringLiteral("video compressor and converter"));

    DrawFilmStrip(painter, 190, 52, 366);

    painter.setPen(QColor(200, 228, 240));
    // The strip ends at 190 + 52 = 242, so this line of text, from 246 to 262, stays clear of it.
    // It still uses the subtitle's font.
    painter.drawText(QRectF(0, 246, 362, 16), Qt::AlignHCenter,
                     QStringLiteral("smaller files, the same pictures"));
    return image;
}

QImage DrawIcon(int size) {
    QImage image(size, size, QImage::Format_ARGB32);
    // The emblem leaves the corners uncovered, and without this fill they would hold undefined
    // pixels.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset centres the box in the image: for 16 pixels it runs from 0.5 to 15.5.
    DrawEmblem(painter, QRectF(0.5, 0.5, size - 1, size - 1));
    return image;
}

// The glyph of "Compress All", size x size: a stack of three files, the
// front one with a play sign, as the list of files that one run converts.
QImage DrawCompressAll(int size) {
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // The glyph is laid out on a grid of 16 units, so one set of coordinates serves each size; at
    // 32 pixels a unit is 2.
    const double unit = size / 16.0;
    const QColor outline(52, 62, 84);
    painter.setPen(QPen(outline, std::max(1.0, unit)));
    // Back to front, each sheet lower and further left.
    for (int sheet = 2; sheet >= 0; --sheet) {
        // At 16 pixels the sheets start at (5.5, 0.5), (3, 3) and (0.5, 5.5), and with sides of
        // 10.5 the stack reaches just to the right and bottom edges.
        const QRectF box(0.5 + sheet * 2.5 * unit, 0.5 + (2 - sheet) * 2.5 * unit, 10.5 * unit, 10.5 * unit);
        QLinearGradient paper(box.topLeft(), box.bottomRight());
        paper.setColorAt(0.0, QColor(255, 255, 255));
        paper.setColorAt(1.0, sheet == 0 ? QColor(206, 222, 244) : QColor(222, 226, 234));
        painter.setBrush(paper);
        painter.drawRect(box);
    }
    // Takes grid units, not fractions of a box as in DrawEmblem; Polygon works with either, since
    // it leaves the mapping to its caller.
    const auto at = [unit](double x, double y) { return QPointF(x * unit, y * unit); };
    painter.setPen(QPen(QColor(20, 96, 30), std::max(1.0, unit * 0.8)));
    painter.setBrush(QColor(46, 170, 60));
    painter.drawPath(Polygon(at, {{3.6, 8.2}, {9.0, 11.25}, {3.6, 14.3}}));
    return image;
}

bool Save(const QImage& image, const QString& folder, const char* name) {
    if (image.save(folder + QLatin1Char('/') + QLatin1String(name), "PNG")) return true;
    std::fprintf(stderr, "cannot write %s\n", name);
    return false;
}

} // namespace

int main(int argc, char** argv) {
    // Qt needs the application object before fonts and text can be used, as DrawSplash does.
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    // A folder that cannot be made shows up below, as the first Save fails.
    QDir().mkpath(folder);
    // The chain stops at the first failure: later pictures are not even drawn, and the exit code
    // is 1.
    const bool saved = Save(DrawSplash(), folder, "splash.png") &&
                       Save(DrawIcon(32), folder, "ravelin32.png") &&
                       Save(DrawIcon(16), folder, "ravelin16.png") &&
                       Save(DrawCompressAll(16), folder, "compressall16.png") &&
                       Save(DrawCompressAll(32), folder, "compressall32.png");
    return saved ? 0 : 1;
}
