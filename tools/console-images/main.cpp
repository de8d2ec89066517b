// Draws the console's own images into a folder:
//
//     build/tools/console-images/draw-console-images resources/images
//
// Quorvane.png (the window icon, 64 x 64), splash.png (the start-up splash,
// 560 x 320, with room at the bottom left for its messages) and the four
// 10 x 10 scroll-bar arrows that OC9.qss names. The colours are the style
// sheet's: a dark, calm console with the three state colours as accents.

#include <QColor>
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QTextStream>

namespace {

const QColor background(41, 41, 41);
const QColor panel(56, 56, 56);
const QColor frame(127, 127, 127);
const QColor text(200, 200, 200);
const QColor normal(200, 200, 200);
const QColor alarm(255, 62, 26);
const QColor confirmed(255, 171, 17);
const QColor accent(86, 170, 220); // the lens; calm blue next to the warm state colours

// The mark: a monitor frame holding a lens, with a pulse line across its
// foot. Drawn into a square of `size` pixels at the painter's origin.
void drawMark(QPainter& p, qreal size)
{
    p.save();
    p.scale(size / 64.0, size / 64.0);
    p.setRenderHint(QPainter::Antialiasing);

    QPainterPath body;
    body.addRoundedRect(QRectF(3, 3, 58, 58), 12, 12);
    QLinearGradient fill(0, 3, 0, 61);
    fill.setColorAt(0, QColor(70, 70, 70));
    fill.setColorAt(1, QColor(34, 34, 34));
    p.fillPath(body, fill);
    p.setPen(QPen(frame, 2));
    p.drawPath(body);

    // The lens.
    QRadialGradient lens(QPointF(29, 25), 17, QPointF(25, 21));
    lens.setColorAt(0, accent.lighter(150));
    lens.setColorAt(0.55, accent);
    lens.setColorAt(1, accent.darker(220));
    p.setPen(QPen(QColor(20, 20, 20), 2));
    p.setBrush(lens);
    p.drawEllipse(QPointF(32, 27), 16, 16);
    p.setBrush(QColor(18, 24, 30));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(32, 27), 7, 7);
    p.setBrush(QColor(255, 255, 255, 200));
    p.drawEllipse(QPointF(28.5, 23.5), 2.4, 2.4);

    // The pulse: normal, one beat in the alarm colour, normal again.
    QPainterPath pulse;
    pulse.moveTo(9, 51);
    pulse.lineTo(22, 51);
    pulse.lineTo(26, 44);
    pulse.lineTo(31, 57);
    pulse.lineTo(35, 47);
    pulse.lineTo(38, 51);
    pulse.lineTo(55, 51);
    p.setBrush(Qt::NoBrush);
    QLinearGradient beat(9, 0, 55, 0);
    beat.setColorAt(0, normal);
    beat.setColorAt(0.35, confirmed);
    beat.setColorAt(0.5, alarm);
    beat.setColorAt(0.65, confirmed);
    beat.setColorAt(1, normal);
    p.setPen(QPen(QBrush(beat), 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(pulse);
    p.restore();
}

QImage icon(int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    drawMark(p, size);
    return image;
}

QImage splash()
{
    const int w = 560;
    const int h = 320;
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);

    QLinearGradient fill(0, 0, 0, h);
    fill.setColorAt(0, QColor(52, 52, 52));
    fill.setColorAt(1, QColor(30, 30, 30));
    p.fillRect(image.rect(), fill);

    // A faint grid of station rows on the right, in the table's colours.
    p.setPen(Qt::NoPen);
    const QColor rowColours[] = {normal, normal, confirmed, normal, alarm, normal, normal};
    for (int i = 0; i < 7; ++i) {
        const int y = 44 + i * 26;
        p.setBrush(QColor(255, 255, 255, i % 2 ? 6 : 12));
        p.drawRect(QRectF(388, y, 144, 22));
        QColor dot = rowColours[i];
        dot.setAlpha(170);
        p.setBrush(dot);
        p.drawEllipse(QPointF(401, y + 11), 4, 4);
        QColor bar = text;
        bar.setAlpha(40);
        p.setBrush(bar);
        p.drawRoundedRect(QRectF(414, y + 8, 40 + (i * 37) % 70, 6), 3, 3);
    }

    p.translate(32, 58);
    drawMark(p, 96);
    p.resetTransform();

    QFont title(QStringLiteral("DejaVu Sans"));
    title.setPixelSize(36);
    title.setBold(true);
    p.setFont(title);
    p.setPen(text);
    p.drawText(QRectF(142, 70, 236, 50), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Quorvane"));

    p.setPen(QPen(accent, 2));
    p.drawLine(QPointF(144, 124), QPointF(330, 124));

    QFont sub(QStringLiteral("DejaVu Sans"));
    sub.setPixelSize(13);
    p.setFont(sub);
    p.setPen(QColor(150, 150, 150));
    p.drawText(QRectF(144, 132, 236, 40), Qt::AlignLeft | Qt::AlignTop,
               QStringLiteral("Oculane Monitoring System"));

    // Frame; the messages are drawn at the bottom left by the console.
    p.setPen(QPen(frame, 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(0.5, 0.5, w - 1, h - 1));
    p.setPen(QPen(QColor(255, 255, 255, 18), 1));
    p.drawLine(QPointF(1, h - 34), QPointF(w - 2, h - 34));
    return image;
}

QImage arrow(Qt::ArrowType direction)
{
    QImage image(10, 10, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(5, 5);
    switch (direction) {
    case Qt::LeftArrow:
        p.rotate(-90);
        break;
    case Qt::RightArrow:
        p.rotate(90);
        break;
    case Qt::DownArrow:
        p.rotate(180);
        break;
    default:
        break;
    }
    QPainterPath shape;
    shape.moveTo(0, -3.2);
    shape.lineTo(4, 2.4);
    shape.lineTo(-4, 2.4);
    shape.closeSubpath();
    p.fillPath(shape, QColor(170, 170, 170));
    return image;
}

bool save(const QImage& image, const QString& path)
{
    if (image.save(path, "PNG"))
        return true;
    QTextStream(stderr) << "draw-console-images: cannot write " << path << "\n";
    return false;
}

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        QTextStream(stderr) << "usage: draw-console-images OUTDIR\n";
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    bool ok = save(icon(64), out.filePath(QStringLiteral("Quorvane.png")));
    ok = save(splash(), out.filePath(QStringLiteral("splash.png"))) && ok;
    ok = save(arrow(Qt::LeftArrow), out.filePath(QStringLiteral("scroll_arrow_left.png"))) && ok;
    ok = save(arrow(Qt::RightArrow), out.filePath(QStringLiteral("scroll_arrow_right.png"))) && ok;
    ok = save(arrow(Qt::UpArrow), out.filePath(QStringLiteral("scroll_arrow_up.png"))) && ok;
    ok = save(arrow(Qt::DownArrow), out.filePath(QStringLiteral("scroll_arrow_down.png"))) && ok;
    return ok ? 0 : 1;
}
