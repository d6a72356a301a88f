#include "app/onboarding/OnboardingSymbol.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <functional>

namespace pastframe::OnboardingSymbol {

namespace {

// Every drawing is laid out on a 24-unit square with a 1.7-unit stroke.
constexpr qreal kUnits = 24.0;
constexpr qreal kStroke = 1.7;

using Drawing = std::function<void(QPainter&)>;

QPainterPath shield() {
    QPainterPath path;
    path.moveTo(12, 2.5);
    path.lineTo(19.5, 5.5);
    path.lineTo(19.5, 11);
    path.cubicTo(19.5, 16, 16, 19.5, 12, 21.5);
    path.cubicTo(8, 19.5, 4.5, 16, 4.5, 11);
    path.lineTo(4.5, 5.5);
    path.closeSubpath();
    return path;
}

void padlock(QPainter& p, QPointF centre, qreal scale) {
    p.save();
    p.translate(centre);
    p.scale(scale, scale);
    p.drawRoundedRect(QRectF(-3.5, -1, 7, 5.5), 1, 1);
    QPainterPath shackle;
    shackle.moveTo(-2.2, -1);
    shackle.lineTo(-2.2, -2.8);
    shackle.arcTo(QRectF(-2.2, -5, 4.4, 4.4), 180, -180);
    shackle.lineTo(2.2, -1);
    p.drawPath(shackle);
    p.restore();
}

void bellShape(QPainter& p) {
    QPainterPath bell;
    bell.moveTo(5, 17);
    bell.lineTo(19, 17);
    bell.cubicTo(17.5, 15.5, 17.5, 14, 17.5, 11);
    bell.cubicTo(17.5, 7.5, 15, 5, 12, 5);
    bell.cubicTo(9, 5, 6.5, 7.5, 6.5, 11);
    bell.cubicTo(6.5, 14, 6.5, 15.5, 5, 17);
    bell.closeSubpath();
    p.drawPath(bell);
    p.drawLine(QPointF(12, 3), QPointF(12, 5));
    p.drawArc(QRectF(10, 17.5, 4, 3.5), 180 * 16, 180 * 16);
}

void cornerBrackets(QPainter& p) {
    const qreal a = 3, b = 21, l = 5;
    for (const auto& [x, y, dx, dy] : {std::tuple{a, a, 1.0, 1.0}, std::tuple{b, a, -1.0, 1.0},
                                       std::tuple{a, b, 1.0, -1.0}, std::tuple{b, b, -1.0, -1.0}}) {
        p.drawLine(QPointF(x, y), QPointF(x + dx * l, y));
        p.drawLine(QPointF(x, y), QPointF(x, y + dy * l));
    }
}

void waveBars(QPainter& p, qreal top, qreal bottom) {
    const qreal heights[] = {0.25, 0.55, 0.9, 0.6, 1.0, 0.45, 0.2};
    const qreal middle = (top + bottom) / 2, half = (bottom - top) / 2;
    for (int i = 0; i < 7; ++i) {
        const qreal x = 3 + i * 3;
        p.drawLine(QPointF(x, middle - half * heights[i]), QPointF(x, middle + half * heights[i]));
    }
}

const QHash<QString, Drawing>& drawings() {
    static const QHash<QString, Drawing> kDrawings = {
        // A clock with an arrow running back round it: history, not "reload".
        {QStringLiteral("clock.arrow.circlepath"),
         [](QPainter& p) {
             p.drawArc(QRectF(3, 3, 18, 18), 120 * 16, -300 * 16);
             p.drawPolyline(QPolygonF({QPointF(3.5, 4.5), QPointF(6.5, 5.5), QPointF(7.5, 2.5)}));
             p.drawPolyline(QPolygonF({QPointF(12, 7), QPointF(12, 12), QPointF(15.5, 14)}));
         }},
        {QStringLiteral("lock.shield"),
         [](QPainter& p) {
             p.drawPath(shield());
             padlock(p, QPointF(12, 12.5), 0.9);
         }},
        {QStringLiteral("checkmark.shield"),
         [](QPainter& p) {
             p.drawPath(shield());
             p.drawPolyline(QPolygonF({QPointF(8.5, 11.5), QPointF(11, 14), QPointF(15.5, 9)}));
         }},
        {QStringLiteral("rectangle.on.rectangle"),
         [](QPainter& p) {
             p.drawRoundedRect(QRectF(7.5, 4, 13, 10), 1.5, 1.5);
             QPainterPath front;
             front.addRoundedRect(QRectF(3.5, 9, 13, 10), 1.5, 1.5);
             p.drawPath(front);
         }},
        // A pointer: what the accessibility bus tells about windows.
        {QStringLiteral("hand.point.up.left"),
         [](QPainter& p) {
             p.drawPolygon(QPolygonF({QPointF(6, 3), QPointF(6, 18.5), QPointF(10, 14.5), QPointF(13, 21),
                                      QPointF(15.5, 20), QPointF(12.5, 13.5), QPointF(18, 13.5)}));
         }},
        {QStringLiteral("mic"),
         [](QPainter& p) {
             p.drawRoundedRect(QRectF(9, 2.5, 6, 11), 3, 3);
             p.drawArc(QRectF(5.5, 6, 13, 11.5), 180 * 16, 180 * 16);
             p.drawLine(QPointF(12, 17.5), QPointF(12, 21));
             p.drawLine(QPointF(8.5, 21), QPointF(15.5, 21));
         }},
        {QStringLiteral("bell"), [](QPainter& p) { bellShape(p); }},
        {QStringLiteral("bell.badge"),
         [](QPainter& p) {
             bellShape(p);
             p.save();
             p.setBrush(p.pen().color());
             p.drawEllipse(QPointF(18, 5.5), 2.5, 2.5);
             p.restore();
         }},
        {QStringLiteral("waveform"), [](QPainter& p) { waveBars(p, 4, 20); }},
        {QStringLiteral("waveform.path.ecg"),
         [](QPainter& p) {
             p.drawPolyline(QPolygonF({QPointF(2.5, 12.5), QPointF(7, 12.5), QPointF(9, 7), QPointF(12, 18),
                                       QPointF(14.5, 9.5), QPointF(16, 12.5), QPointF(21.5, 12.5)}));
         }},
        {QStringLiteral("camera.viewfinder"),
         [](QPainter& p) {
             cornerBrackets(p);
             p.drawRoundedRect(QRectF(7, 9, 10, 7), 1.2, 1.2);
             p.drawEllipse(QPointF(12, 12.5), 2, 2);
             p.drawLine(QPointF(10, 9), QPointF(10.8, 7.8));
             p.drawLine(QPointF(10.8, 7.8), QPointF(13.2, 7.8));
             p.drawLine(QPointF(13.2, 7.8), QPointF(14, 9));
         }},
        {QStringLiteral("text.viewfinder"),
         [](QPainter& p) {
             cornerBrackets(p);
             p.drawLine(QPointF(8, 9), QPointF(16, 9));
             p.drawLine(QPointF(8, 12), QPointF(16, 12));
             p.drawLine(QPointF(8, 15), QPointF(13, 15));
         }},
        {QStringLiteral("checklist"),
         [](QPainter& p) {
             for (int row = 0; row < 3; ++row) {
                 const qreal y = 6 + row * 6;
                 p.drawPolyline(QPolygonF({QPointF(3, y), QPointF(4.8, y + 1.8), QPointF(8, y - 1.8)}));
                 p.drawLine(QPointF(11, y), QPointF(21, y));
             }
         }},
        {QStringLiteral("lock.laptopcomputer"),
         [](QPainter& p) {
             p.drawRoundedRect(QRectF(4.5, 5, 15, 10.5), 1.2, 1.2);
             p.drawLine(QPointF(2, 18.5), QPointF(22, 18.5));
             padlock(p, QPointF(12, 10.5), 0.7);
         }},
        // A raised palm: nothing leaves.
        {QStringLiteral("hand.raised"),
         [](QPainter& p) {
             QPainterPath hand;
             hand.moveTo(7, 12);
             hand.lineTo(7, 6);
             hand.arcTo(QRectF(7, 4.5, 2.6, 3), 180, -180);
             hand.lineTo(9.6, 11);
             hand.lineTo(9.6, 4.5);
             hand.arcTo(QRectF(9.6, 3, 2.6, 3), 180, -180);
             hand.lineTo(12.2, 11);
             hand.lineTo(12.2, 5);
             hand.arcTo(QRectF(12.2, 3.5, 2.6, 3), 180, -180);
             hand.lineTo(14.8, 11.5);
             hand.lineTo(14.8, 7);
             hand.arcTo(QRectF(14.8, 5.5, 2.6, 3), 180, -180);
             hand.lineTo(17.4, 14);
             hand.cubicTo(17.4, 18.5, 15, 21, 11.5, 21);
             hand.cubicTo(8.5, 21, 7, 19, 5.5, 16.5);
             hand.lineTo(3.8, 13.5);
             hand.cubicTo(3.2, 12.4, 4.6, 11.3, 5.6, 12.2);
             hand.lineTo(7, 13.8);
             p.drawPath(hand);
         }},
        {QStringLiteral("macwindow"),
         [](QPainter& p) {
             p.drawRoundedRect(QRectF(3, 4.5, 18, 15), 1.8, 1.8);
             p.drawLine(QPointF(3, 8.5), QPointF(21, 8.5));
             p.save();
             p.setBrush(p.pen().color());
             p.setPen(Qt::NoPen);
             for (int i = 0; i < 3; ++i)
                 p.drawEllipse(QPointF(5.8 + i * 2.4, 6.5), 0.8, 0.8);
             p.restore();
         }},
        {QStringLiteral("eye.slash"),
         [](QPainter& p) {
             QPainterPath eye;
             eye.moveTo(2.5, 12);
             eye.quadTo(12, 2, 21.5, 12);
             eye.quadTo(12, 22, 2.5, 12);
             p.drawPath(eye);
             p.drawEllipse(QPointF(12, 12), 3, 3);
             p.drawLine(QPointF(4, 3.5), QPointF(20, 20.5));
         }},
        {QStringLiteral("magnifyingglass"),
         [](QPainter& p) {
             p.drawEllipse(QPointF(10, 10), 6, 6);
             p.drawLine(QPointF(14.5, 14.5), QPointF(20.5, 20.5));
         }},
        {QStringLiteral("exclamationmark.bubble"),
         [](QPainter& p) {
             QPainterPath bubble;
             bubble.addRoundedRect(QRectF(3, 3.5, 18, 13), 3, 3);
             p.drawPath(bubble);
             p.drawPolyline(QPolygonF({QPointF(8, 16.5), QPointF(7, 21), QPointF(12, 16.5)}));
             p.drawLine(QPointF(12, 6.5), QPointF(12, 11));
             p.drawPoint(QPointF(12, 13.8));
         }},
        {QStringLiteral("cpu"),
         [](QPainter& p) {
             p.drawRoundedRect(QRectF(6, 6, 12, 12), 1.5, 1.5);
             p.drawRect(QRectF(9.5, 9.5, 5, 5));
             for (int i = 0; i < 3; ++i) {
                 const qreal at = 9 + i * 3;
                 p.drawLine(QPointF(at, 3), QPointF(at, 6));
                 p.drawLine(QPointF(at, 18), QPointF(at, 21));
                 p.drawLine(QPointF(3, at), QPointF(6, at));
                 p.drawLine(QPointF(18, at), QPointF(21, at));
             }
         }},
        {QStringLiteral("arrow.down.circle"),
         [](QPainter& p) {
             p.drawEllipse(QPointF(12, 12), 9, 9);
             p.drawLine(QPointF(12, 7), QPointF(12, 16.5));
             p.drawPolyline(QPolygonF({QPointF(8.2, 12.8), QPointF(12, 16.6), QPointF(15.8, 12.8)}));
         }},
    };
    return kDrawings;
}

} // namespace

QImage draw(const QString& name, int size, const QColor& colour, qreal devicePixelRatio) {
    const int pixels = qMax(1, qRound(size * devicePixelRatio));
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(pixels / kUnits, pixels / kUnits);
    QPen pen(colour, kStroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    if (const auto found = drawings().constFind(name); found != drawings().constEnd())
        (*found)(painter);
    else
        painter.drawEllipse(QPointF(12, 12), 8, 8);
    painter.end();
    image.setDevicePixelRatio(devicePixelRatio);
    return image;
}

QStringList names() {
    return drawings().keys();
}

} // namespace pastframe::OnboardingSymbol
