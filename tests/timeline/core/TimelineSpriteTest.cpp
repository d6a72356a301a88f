#include "timeline/core/TimelineSprite.h"
#include "timeline/core/TimelinePaintLayer.h"

#include <QPainter>
#include <QWidget>
#include <gtest/gtest.h>

using namespace pastframe;

namespace {

QImage transparentCanvas(double ratio) {
    QImage canvas(QSize(120, 70) * ratio, QImage::Format_ARGB32_Premultiplied);
    canvas.setDevicePixelRatio(ratio);
    canvas.fill(Qt::transparent);
    return canvas;
}

// An antialiased outlined pill with a shadow, as the rail draws its transcript bars.
void drawPill(QPainter& painter, const QRectF& rect) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 50));
    painter.drawRoundedRect(rect.translated(0, 2), 13, 13);
    painter.setBrush(QColor::fromRgbF(0.0, 0.478, 1.0, 0.84));
    painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.62), 1.0));
    painter.drawRoundedRect(rect, 13, 13);
}

int largestDifference(const QImage& a, const QImage& b) {
    int largest = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            largest = std::max({largest, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
        }
    return largest;
}

} // namespace

TEST(TimelineSprite, LandsWhereDrawingStraightOnTheCanvasWouldAtFractionalPositions) {
    struct Case {
        QPointF origin;
        double ratio;
    };
    const Case cases[] = {{{10, 10}, 1}, {{10.25, 9.5}, 1}, {{7.7, 12.3}, 1}, {{10.25, 9.5}, 2}, {{5.3, 8.6}, 1.5}};
    for (const Case& c : cases) {
        const QRectF pill(c.origin, QSizeF(80.4, 26));
        const QRectF bounds = pill.adjusted(-2, -2, 2, 4);
        QImage direct = transparentCanvas(c.ratio);
        QImage throughSprite = transparentCanvas(c.ratio);
        {
            QPainter painter(&direct);
            painter.setRenderHint(QPainter::Antialiasing);
            drawPill(painter, pill);
        }
        TimelineSprite sprite;
        {
            QPainter painter(&throughSprite);
            painter.setRenderHint(QPainter::Antialiasing);
            sprite.paint(painter, bounds, c.ratio, 0, [&](QPainter& piece) { drawPill(piece, pill); });
        }
        EXPECT_LE(largestDifference(direct, throughSprite), 1)
            << c.origin.x() << "," << c.origin.y() << " @" << c.ratio;
    }
}

TEST(TimelineSprite, DrawsAgainOnlyForAFractionalMoveANewVariantOrPixelRatio) {
    QImage canvas = transparentCanvas(1);
    QPainter painter(&canvas);
    TimelineSprite sprite;
    int draws = 0;
    const auto paintAt = [&](QPointF origin, int variant, double ratio = 1) {
        sprite.paint(painter, QRectF(origin, QSizeF(30, 20)), ratio, variant, [&](QPainter& piece) {
            ++draws;
            piece.fillRect(QRectF(origin, QSizeF(30, 20)), Qt::red);
        });
    };
    paintAt({10.5, 4}, 0);
    paintAt({106.5, 4}, 0); // a whole frame further along the rail
    EXPECT_EQ(draws, 1);
    paintAt({106.75, 4}, 0);
    EXPECT_EQ(draws, 2);
    paintAt({106.75, 4}, 1);
    EXPECT_EQ(draws, 3);
    paintAt({106.75, 4}, 1, 2);
    EXPECT_EQ(draws, 4);
    sprite.invalidate();
    paintAt({106.75, 4}, 1, 2);
    EXPECT_EQ(draws, 5);
}

TEST(TimelinePaintLayer, DrawsAgainOnlyWhenInvalidatedOrResized) {
    QWidget widget;
    widget.resize(50, 20);
    TimelinePaintLayer layer;
    int draws = 0;
    const auto draw = [&](QPainter& painter) {
        ++draws;
        painter.fillRect(QRectF(0, 0, 10, 10), Qt::green);
    };
    const QImage first = layer.image(widget, draw);
    layer.image(widget, draw);
    EXPECT_EQ(draws, 1);
    EXPECT_EQ(first.size(), QSize(50, 20) * widget.devicePixelRatioF());
    EXPECT_EQ(first.pixelColor(2, 2), QColor(Qt::green));
    EXPECT_EQ(first.pixelColor(20, 15).alpha(), 0);
    layer.invalidate();
    layer.image(widget, draw);
    EXPECT_EQ(draws, 2);
    widget.resize(60, 20);
    EXPECT_EQ(layer.image(widget, draw).width(), 60 * widget.devicePixelRatioF());
    EXPECT_EQ(draws, 3);
}
