// pcnpictures: draws the console's pictures into PNG files at build time, each picture
// at 16, 22, 32 and 48 pixels. Every size is drawn for itself, with its measures rounded
// to whole pixels, so small sizes stay sharp instead of being scaled down from a large one.
//   state-N  state colours: 0 running (green), 1 stopped (red), 2 starting or stopping (amber)
//   anim-N   the five frames of the running animation (frame 0: at rest)
//   tray-N   the five tray icon frames (frame 0: the idle icon)
//   pcn3     the window icon
#include <QColor>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cmath>
#include <cstdio>

namespace
{

const int kSizes[] = {16, 22, 32, 48};

const QColor kOutline(0x1b, 0x33, 0x55);
const QColor kBlueLight(0x3d, 0x84, 0xd1);
const QColor kBlueDark(0x1d, 0x4f, 0x8a);
const QColor kIdleGrey(0xb9, 0xc1, 0xca);
const QColor kBadgeGreen(0x2e, 0x9d, 0x3a);

int Px(double v)
{
    return int(std::lround(v));
}

// An LED: a lit disc with a darker rim and a soft highlight towards the top left.
void DrawLed(QPainter &p, int s, const QColor &base)
{
    const double m = s >= 32 ? 2 : 1;
    const QRectF disc(m, m, s - 2 * m, s - 2 * m);
    QRadialGradient g(disc.center() - QPointF(s * 0.15, s * 0.15), s * 0.6);
    g.setColorAt(0, base.lighter(165));
    g.setColorAt(0.55, base);
    g.setColorAt(1, base.darker(135));
    p.setBrush(g);
    p.setPen(QPen(base.darker(200), 1));
    p.drawEllipse(disc.adjusted(0.5, 0.5, -0.5, -0.5));
}

// Four dots of diameter d at distance r round the centre of a box, lit one after the other
// clockwise from the top; frame 0 has none lit. With whole-pixel centres and even
// diameters the dots stay sharp.
void DrawDots(QPainter &p, QRectF box, int frame, double d, double r, const QColor &lit,
              const QColor &idle)
{
    const double c = std::round(box.width() / 2);
    const QPointF centres[] = {{c, c - r}, {c + r, c}, {c, c + r}, {c - r, c}};
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 4; ++i) {
        const QColor &colour = frame == i + 1 ? lit : idle;
        if (colour.alpha() == 0)
            continue;
        p.setBrush(colour);
        const QPointF at = box.topLeft() + centres[i];
        p.drawEllipse(QRectF(at.x() - d / 2, at.y() - d / 2, d, d));
    }
}

void DrawAnimation(QPainter &p, int s, int frame)
{
    const double d = std::max(2.0, 2 * std::round(s * 0.13));
    const double r = std::round(s / 2.0 - d / 2 - std::max(1.0, std::round(s / 16.0)));
    DrawDots(p, QRectF(0, 0, s, s), frame, d, r, kBlueDark, kIdleGrey);
}

// The product's mark: a white envelope on a blue rounded square.
void DrawMark(QPainter &p, int s)
{
    const double m = s >= 32 ? 2 : 1;
    const QRectF tile(m + 0.5, m + 0.5, s - 2 * m - 1, s - 2 * m - 1);
    QLinearGradient g(tile.topLeft(), tile.bottomLeft());
    g.setColorAt(0, kBlueLight);
    g.setColorAt(1, kBlueDark);
    p.setBrush(g);
    p.setPen(QPen(kOutline, 1));
    const double radius = std::max(2.0, s * 0.18);
    p.drawRoundedRect(tile, radius, radius);

    const int w = 2 * Px(s * 0.33), h = 2 * Px(s * 0.22);
    const int x = (s - w) / 2, y = (s - h) / 2 + (s >= 32 ? 1 : 0);
    const QRectF env(x + 0.5, y + 0.5, w - 1, h - 1);
    p.setBrush(Qt::white);
    p.setPen(QPen(kOutline, 1));
    p.drawRect(env);
    // The flap: from the top corners to a point a little below the middle.
    const QPointF tip(env.center().x(), env.top() + env.height() * 0.58);
    QPainterPath flap;
    flap.moveTo(env.topLeft());
    flap.lineTo(tip);
    flap.lineTo(env.topRight());
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(kOutline, s >= 32 ? 1.5 : 1));
    p.drawPath(flap);
}

// Tray frames: the mark, and while working a green badge whose white dot goes round.
void DrawTray(QPainter &p, int s, int frame)
{
    DrawMark(p, s);
    if (frame == 0)
        return;
    const int d = 2 * Px(s * 0.27);
    const QRectF badge(s - d, s - d, d, d);
    p.setBrush(kBadgeGreen);
    p.setPen(QPen(Qt::white, 1));
    p.drawEllipse(badge.adjusted(0.5, 0.5, -0.5, -0.5));
    // Small badges show only the moving dot; the resting ones would blur into it.
    const double box = d - 2;
    const double dot = std::max(2.0, 2 * std::round(box * 0.15));
    DrawDots(p, badge.adjusted(1, 1, -1, -1), frame, dot, box / 2 - dot / 2, Qt::white,
             s >= 32 ? kBadgeGreen.darker(130) : QColor(Qt::transparent));
}

bool Save(const QString &dir, const QString &name, int s, void (*draw)(QPainter &, int, int),
          int arg)
{
    QImage img(s, s, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    {
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        draw(p, s, arg);
    }
    const QString path = QStringLiteral("%1/%2-%3.png").arg(dir, name).arg(s);
    if (!img.save(path, "PNG")) {
        std::fprintf(stderr, "pcnpictures: cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

const QColor kStateColours[] = {QColor(0x2e, 0x9d, 0x3a), QColor(0xc6, 0x28, 0x28),
                                QColor(0xf0, 0xa5, 0x00)};

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fputs("usage: pcnpictures OUTPUT-DIRECTORY\n", stderr);
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    if (!QDir().mkpath(dir)) {
        std::fprintf(stderr, "pcnpictures: cannot make %s\n", argv[1]);
        return 1;
    }
    bool ok = true;
    for (int s : kSizes) {
        for (int i = 0; i < 3; ++i)
            ok = Save(
                     dir, QStringLiteral("state-%1").arg(i), s,
                     [](QPainter &p, int sz, int n) { DrawLed(p, sz, kStateColours[n]); }, i) &&
                 ok;
        for (int f = 0; f < 5; ++f) {
            ok = Save(dir, QStringLiteral("anim-%1").arg(f), s, DrawAnimation, f) && ok;
            ok = Save(dir, QStringLiteral("tray-%1").arg(f), s, DrawTray, f) && ok;
        }
        ok = Save(
                 dir, QStringLiteral("pcn3"), s, [](QPainter &p, int sz, int) { DrawMark(p, sz); },
                 0) &&
             ok;
    }
    return ok ? 0 : 1;
}
