// Draws corvane-desk's built-in icons: iconpainter <output folder>. Each icon is painted on a
// 64-pixel grid with strokes thick enough to stay legible when scaled to 16 pixels, and
// written at 64x64 (the application icon "nimbrel" at 256x256), so it stays sharp at a
// device pixel ratio of 2 as well.

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <functional>

namespace {

const QColor kInk(0x33, 0x3d, 0x47);
const QColor kPaper(0xfa, 0xfb, 0xfc);
const QColor kBlue(0x00, 0x7a, 0xcc);
const QColor kGreen(0x2e, 0x9d, 0x4b);
const QColor kRed(0xd2, 0x3a, 0x32);
const QColor kOrange(0xf0, 0x8c, 0x1a);

// Round caps and joins soften stroke ends and corners once the 64-unit drawing is shrunk. Width is
// in grid units, so the default 4 becomes 1 pixel at 16.
QPen inkPen(qreal width = 4, const QColor &color = kInk)
{
    return QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// This fills the 54-unit circle centred on the 64 grid (5 to 59 each way), outlined in a darker
// shade of the fill.
void disc(QPainter &p, const QColor &fill)
{
    p.setPen(QPen(fill.darker(130), 3));
    p.setBrush(fill);
    p.drawEllipse(QRectF(5, 5, 54, 54));
}

// A sheet of paper with a folded corner, at x, y of size w, h.
void sheet(QPainter &p, const QRectF &r)
{
    QPainterPath path;
    // The dog-ear is 30% of the width. For the 38-wide sheet of "new" that cuts 11.4 units off the
    // top-right corner.
    const qreal fold = r.width() * 0.3;
    path.moveTo(r.topLeft());
    path.lineTo(r.right() - fold, r.top());
    path.lineTo(r.right(), r.top() + fold);
    path.lineTo(r.bottomRight());
    path.lineTo(r.bottomLeft());
    path.closeSubpath();
    p.setPen(inkPen(3));
    p.setBrush(kPaper);
    p.drawPath(path);
    // The crease is drawn after the filled outline, so it lies on top of the paper fill.
    p.drawPolyline(QPolygonF({ QPointF(r.right() - fold, r.top()),
        QPointF(r.right() - fold, r.top() + fold), QPointF(r.right(), r.top() + fold) }));
}

void textLines(QPainter &p, const QRectF &r, int count)
{
    p.setPen(inkPen(3, kInk.lighter(160)));
    for (int i = 0; i < count; ++i) {
        // Lines are spaced evenly from the top edge to the bottom edge. For example, count 3 in
        // height 14 puts lines at top, +7 and +14. qMax keeps a count of 1 from dividing by zero,
        // which draws the single line at the top.
        const qreal y = r.top() + i * r.height() / qMax(1, count - 1);
        // Every odd line stops 30% of the width short, so the block reads as ragged text.
        p.drawLine(QPointF(r.left(), y), QPointF(r.right() - (i % 2) * r.width() * 0.3, y));
    }
}

// A white ring around a 13-unit disc with a white bar across it. When plus is set, the vertical
// bar turns the minus into a plus.
void badge(QPainter &p, const QPointF &centre, const QColor &fill, bool plus)
{
    p.setPen(QPen(Qt::white, 3));
    p.setBrush(fill);
    p.drawEllipse(centre, 13, 13);
    p.setPen(inkPen(5, Qt::white));
    p.drawLine(centre + QPointF(-6.5, 0), centre + QPointF(6.5, 0));
    if (plus)
        p.drawLine(centre + QPointF(0, -6.5), centre + QPointF(0, 6.5));
}

// A database drum: three stacked discs.
void drum(QPainter &p, const QRectF &r, const QColor &fill)
{
    // lip is the height of the elliptical top and of each band, 22% of the drum's height.
    const qreal lip = r.height() * 0.22;
    p.setPen(inkPen(3));
    p.setBrush(fill);
    QPainterPath body;
    // The body runs down the left side, round the lower half of the bottom ellipse and up the
    // right side. Closing it adds a straight top edge, which the top ellipse then covers.
    body.moveTo(r.left(), r.top() + lip / 2);
    body.lineTo(r.left(), r.bottom() - lip / 2);
    // arcTo takes degrees. Starting at 180 and sweeping 180 counterclockwise passes through the
    // bottom.
    body.arcTo(QRectF(r.left(), r.bottom() - lip, r.width(), lip), 180, 180);
    body.lineTo(r.right(), r.top() + lip / 2);
    body.closeSubpath();
    p.drawPath(body);
    // The top face is lighter and drawn after the body, so it hides the body's straight top edge.
    p.setBrush(fill.lighter(130));
    p.drawEllipse(QRectF(r.left(), r.top(), r.width(), lip));
    p.setBrush(Qt::NoBrush);
    // mid places one more lower arc halfway down the body, marking the seam between two discs.
    const qreal mid = r.top() + (r.height() - lip) / 2;
    // drawArc takes sixteenths of a degree, unlike the arcTo call above.
    p.drawArc(QRectF(r.left(), mid, r.width(), lip), 180 * 16, 180 * 16);
}

void clockFace(QPainter &p, const QPointF &c, qreal radius)
{
    p.setPen(inkPen(3));
    p.setBrush(kPaper);
    p.drawEllipse(c, radius, radius);
    p.setPen(inkPen(3.5, kBlue));
    // The hand pointing up is 0.6 of the radius and the one pointing right is 0.5, so the face
    // reads three o'clock.
    p.drawLine(c, c + QPointF(0, -radius * 0.6));
    p.drawLine(c, c + QPointF(radius * 0.5, 0));
}

// Each entry pairs the file name (without .png) with its painter. The static list is built on the
// first call, and main writes the icons in this order at 64 pixels.
const QList<QPair<QString, std::function<void(QPainter &)>>> &icons()
{
    static const QList<QPair<QString, std::function<void(QPainter &)>>> list = {
        { "running",
            [](QPainter &p) {
                disc(p, kGreen);
                p.setPen(Qt::NoPen);
                p.setBrush(Qt::white);
                // A white triangle pointing right, drawn without an outline.
                p.drawPolygon(QPolygonF({ QPointF(25, 18), QPointF(46, 32), QPointF(25, 46) }));
            } },
        { "stop",
            [](QPainter &p) {
                disc(p, kRed);
                p.setPen(Qt::NoPen);
                p.setBrush(Qt::white);
                p.drawRoundedRect(QRectF(21, 21, 22, 22), 3, 3);
            } },
        { "new",
            [](QPainter &p) {
                sheet(p, QRectF(10, 5, 38, 50));
                textLines(p, QRectF(17, 24, 20, 14), 3);
                // The badge centred at 46,46 with radius 13 reaches 59. It overlaps the sheet's
                // lower right corner while staying inside the 64 grid.
                badge(p, QPointF(46, 46), kGreen, true);
            } },
        { "edit",
            [](QPainter &p) {
                // save and restore confine the translate and rotate to this icon. The pencil is
                // drawn upright about the grid's centre and then turned 45 degrees.
                p.save();
                p.translate(32, 32);
                p.rotate(45);
                p.setPen(inkPen(3));
                p.setBrush(kOrange);
                // The body runs from -26 to 10 along the pencil's own axis. The cone and the ink
                // tip below it end together at 24.
                p.drawRect(QRectF(-7, -26, 14, 36));
                p.setBrush(kPaper);
                p.drawPolygon(QPolygonF({ QPointF(-7, 10), QPointF(7, 10), QPointF(0, 24) }));
                p.setBrush(kInk);
                p.drawPolygon(QPolygonF({ QPointF(-2.5, 19), QPointF(2.5, 19), QPointF(0, 24) }));
                p.setBrush(kRed.lighter(140));
                // The cap is drawn last over the top 7 units of the body.
                p.drawRect(QRectF(-7, -26, 14, 7));
                p.restore();
            } },
        { "delete",
            [](QPainter &p) {
                p.setPen(inkPen(3.5));
                p.setBrush(kPaper);
                p.drawRoundedRect(QRectF(16, 18, 32, 40), 4, 4);
                p.setBrush(kRed);
                p.drawRoundedRect(QRectF(10, 10, 44, 8), 2, 2);
                // Three strokes form the lid's handle above the red lid.
                p.drawLine(QPointF(26, 10), QPointF(28, 5));
                p.drawLine(QPointF(28, 5), QPointF(36, 5));
                p.drawLine(QPointF(36, 5), QPointF(38, 10));
                p.setPen(inkPen(3.5, kRed));
                // Three red ribs, 7 units apart, run down the can's body.
                for (qreal x : { 25.0, 32.0, 39.0 })
                    p.drawLine(QPointF(x, 25), QPointF(x, 51));
            } },
        { "copy",
            [](QPainter &p) {
                sheet(p, QRectF(6, 4, 32, 42));
                // The second sheet is drawn later, so it covers part of the first. Only the front
                // sheet gets text lines.
                sheet(p, QRectF(24, 18, 32, 42));
                textLines(p, QRectF(30, 36, 18, 14), 3);
            } },
        { "refresh",
            [](QPainter &p) {
                p.setPen(inkPen(7, kBlue));
                p.setBrush(Qt::NoBrush);
                // The arc starts at 100 degrees and sweeps 260 counterclockwise, leaving the
                // top-right part open. The arrowhead sits at the arc's starting end near the top,
                // pointing right.
                p.drawArc(QRectF(12, 12, 40, 40), 100 * 16, 260 * 16);
                p.setPen(Qt::NoPen);
                p.setBrush(kBlue);
                p.drawPolygon(QPolygonF({ QPointF(28, 2), QPointF(42, 12), QPointF(28, 22) }));
            } },
        { "execute",
            [](QPainter &p) {
                p.setPen(inkPen(3, kOrange.darker(140)));
                p.setBrush(kOrange);
                // Six points trace a bolt from the top right at 38,3 down to its tip at 24,61.
                p.drawPolygon(QPolygonF({ QPointF(38, 3), QPointF(14, 36), QPointF(30, 36),
                    QPointF(24, 61), QPointF(50, 26), QPointF(34, 26) }));
            } },
        { "list-remove",
            [](QPainter &p) {
                p.setPen(QPen(kRed.darker(130), 3));
                p.setBrush(kRed);
                p.drawRoundedRect(QRectF(6, 6, 52, 52), 10, 10);
                // A thick white bar on the red rounded square, with the same round caps as the
                // other strokes.
                p.setPen(inkPen(8, Qt::white));
                p.drawLine(QPointF(18, 32), QPointF(46, 32));
            } },
        { "application-exit",
            [](QPainter &p) {
                p.setPen(inkPen(3.5));
                p.setBrush(kPaper);
                p.drawRect(QRectF(8, 6, 28, 52));
                p.setBrush(kInk.lighter(170));
                // The shaded quadrilateral hangs from the frame's left edge, drawn as an opened
                // door.
                p.drawPolygon(QPolygonF({ QPointF(8, 6), QPointF(26, 12), QPointF(26, 62),
                    QPointF(8, 58) }));
                p.setPen(inkPen(6, kRed));
                // The red arrow leaves the door to the right, with its head closing at 57,32.
                p.drawLine(QPointF(34, 32), QPointF(56, 32));
                p.drawPolyline(
                    QPolygonF({ QPointF(47, 22), QPointF(57, 32), QPointF(47, 42) }));
            } },
        { "schedule-log",
            [](QPainter &p) {
                sheet(p, QRectF(10, 4, 44, 56));
                // Five lines over 28 units are spaced 7 apart, at 22, 29, 36, 43 and 50.
                textLines(p, QRectF(18, 22, 28, 28), 5);
            } },
        { "schedule-journal",
            [](QPainter &p) {
                p.setPen(inkPen(3));
                p.setBrush(kPaper);
                p.drawRoundedRect(QRectF(5, 10, 46, 42), 4, 4);
                p.setBrush(kBlue);
                // The blue band repeats the calendar's top 11 units as a header, then two short
                // strokes rise above it.
                p.drawRoundedRect(QRectF(5, 10, 46, 11), 4, 4);
                p.setPen(inkPen(4));
                p.drawLine(QPointF(16, 5), QPointF(16, 14));
                p.drawLine(QPointF(40, 5), QPointF(40, 14));
                p.setPen(Qt::NoPen);
                p.setBrush(kInk.lighter(160));
                // Two rows of three 6-unit squares stand for days: x at 11, 22 and 33, y at 27 and
                // 37.
                for (int row = 0; row < 2; ++row)
                    for (int col = 0; col < 3; ++col)
                        p.drawRect(QRectF(11 + col * 11, 27 + row * 10, 6, 6));
                // The clock is drawn last, so it covers the calendar's lower right corner.
                clockFace(p, QPointF(46, 46), 14);
            } },
        { "schedule-record",
            [](QPainter &p) {
                drum(p, QRectF(10, 6, 44, 52), kBlue.lighter(150));
            } },
    };
    return list;
}

// The application icon: a blue tile with a database drum and an arrow carrying it upward,
// a backup leaving the machine.
void paintNimbrel(QPainter &p)
{
    // The gradient spans the 64-unit grid top to bottom. Because writeIcon scales the painter, it
    // covers the whole tile at 256 pixels too.
    QLinearGradient tile(0, 0, 0, 64);
    tile.setColorAt(0, kBlue.lighter(125));
    tile.setColorAt(1, kBlue.darker(125));
    p.setPen(Qt::NoPen);
    p.setBrush(tile);
    p.drawRoundedRect(QRectF(2, 2, 60, 60), 13, 13);
    drum(p, QRectF(11, 22, 30, 34), kPaper);
    p.setPen(Qt::NoPen);
    p.setBrush(kOrange);
    // Seven points outline an up arrow. The tip is at 47,6, the head spans 35 to 59 at y 21, and
    // the shaft runs from 43 to 51 down to 38.
    p.drawPolygon(QPolygonF({ QPointF(47, 6), QPointF(59, 21), QPointF(51, 21), QPointF(51, 38),
        QPointF(43, 38), QPointF(43, 21), QPointF(35, 21) }));
}

bool writeIcon(const QString &folder, const QString &id, int size,
    const std::function<void(QPainter &)> &paint)
{
    // Premultiplied ARGB with a transparent fill keeps everything outside the drawn shapes
    // see-through in the PNG.
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Painters draw in 64-unit coordinates. The scale maps them to size: 256 gives 4 pixels per
    // unit and 64 gives 1.
    p.scale(size / 64.0, size / 64.0);
    paint(p);
    // The painter is ended before saving, so every stroke is in the image when it is written.
    p.end();
    // False when the PNG cannot be written, which main turns into exit code 1.
    return image.save(QDir(folder).filePath(id + QStringLiteral(".png")), "PNG");
}

} // namespace

int main(int argc, char *argv[])
{
    // Set before QGuiApplication exists so the platform plugin it loads needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // A wrong argument count returns 2, distinct from the 1 used for write failures.
    if (argc != 2) {
        qCritical("usage: iconpainter <output folder>");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    // mkpath also creates missing parents and succeeds when the folder already exists.
    if (!QDir().mkpath(folder))
        return 1;
    // The first failure stops the run, leaving the icons already written in place.
    for (const auto &icon : icons()) {
        if (!writeIcon(folder, icon.first, 64, icon.second))
            return 1;
    }
    // The application icon goes last, at 256 pixels. Its result decides the exit code once all the
    // others succeeded.
    return writeIcon(folder, QStringLiteral("nimbrel"), 256, paintNimbrel) ? 0 : 1;
}
