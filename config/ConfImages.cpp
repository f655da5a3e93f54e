/*
 * Paints the configuration's picture with QPainter instead of loading a file: an envelope with a
 * cog over its lower right corner, scaled to the size asked for. ProductIcon collects that picture
 * at six sizes into one QIcon.
 */
#include "config/ConfImages.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>

namespace ConfImages
{
QPixmap HeaderPixmap(int size)
{
    const qreal dpr = qGuiApp->devicePixelRatio();
    // The backing pixmap has size×dpr device pixels, while all drawing below uses logical units of
    // size. At ratio 2, size 32 gives a 64×64 pixmap.
    QPixmap pm(QSize(size, size) * dpr);
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    const QRectF letter(s * 0.04, s * 0.18, s * 0.74, s * 0.52);
    p.setPen(QPen(QColor(0, 0, 128), s * 0.04));
    p.setBrush(QColor(255, 250, 235));
    p.drawRoundedRect(letter, s * 0.04, s * 0.04);
    QPainterPath flap;
    flap.moveTo(letter.topLeft());
    flap.lineTo(letter.center().x(), letter.top() + letter.height() * 0.55);
    flap.lineTo(letter.topRight());
    p.setBrush(Qt::NoBrush);
    p.drawPath(flap);

    const QPointF c(s * 0.72, s * 0.70);
    const qreal outer = s * 0.24, inner = s * 0.17;
    QPainterPath cog;
    for (int i = 0; i < 8; ++i) {
        QTransform t;
        t.translate(c.x(), c.y());
        t.rotate(i * 45.0);
        // Each tooth is a bar 0.10·s wide, running from the outer radius to one unit inside the
        // inner circle, and is turned by i×45°. The one-unit overlap joins each tooth to the body.
        cog.addPolygon(t.map(QPolygonF(QRectF(-s * 0.05, -outer, s * 0.10, outer - inner + 1))));
    }
    cog.addEllipse(c, inner, inner);
    cog.setFillRule(Qt::WindingFill);
    QPainterPath hole;
    hole.addEllipse(c, s * 0.07, s * 0.07);
    p.setPen(QPen(QColor(0, 0, 90), s * 0.02));
    p.setBrush(QColor(70, 110, 190));
    // simplified merges the teeth and the body under the winding rule before the centre hole is
    // cut out.
    p.drawPath(cog.simplified().subtracted(hole));
    return pm;
}

QIcon ProductIcon()
{
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128})
        icon.addPixmap(HeaderPixmap(size));
    return icon;
}
} // namespace ConfImages
