#pragma once

#include "timeline/TimelineSearchResultTile.h"
#include "timeline/TimelineSearchResultsCollection.h"

#include <QColor>
#include <QHash>
#include <QImage>
#include <QStringList>
#include <QUuid>

namespace pastframe::testing {

// A result tile whose picture lies wholly in the grid's view, with the spot where its picture
// shows away from the highlight box (which sits in the middle, on the matched line).
struct ShownTile {
    QUuid frameID;
    QPoint probe;
};

inline QList<ShownTile> tilesInView(const TimelineSearchResultsCollection& grid, const QList<QUuid>& frameIDs) {
    QList<ShownTile> shown;
    const QRect view = grid.viewport()->geometry();
    for (const QUuid& id : frameIDs) {
        const QRect tile = grid.tileRect(TimelineSearchResultID::frame(id));
        if (tile.isEmpty())
            continue;
        const QRectF picture = TimelineSearchResultTile::imageRect(QRectF(tile));
        if (!view.contains(picture.toAlignedRect()))
            continue;
        shown.append({id, (picture.topLeft() + QPointF(picture.width() * 0.12, picture.height() * 0.2)).toPoint()});
    }
    return shown;
}

// The tiles in view that do not show their own frame's picture (each frame's picture is of one
// colour), described for a failure message.
inline QStringList tilesWithoutTheirPicture(TimelineSearchResultsCollection& grid, const QList<QUuid>& frameIDs,
                                            const QHash<QUuid, QColor>& colours) {
    const QImage picture = grid.grab().toImage();
    const double scale = picture.devicePixelRatio();
    QStringList missing;
    for (const ShownTile& tile : tilesInView(grid, frameIDs)) {
        const QColor shown = picture.pixelColor((QPointF(tile.probe) * scale).toPoint());
        const QColor expected = colours.value(tile.frameID);
        const int difference = std::abs(shown.red() - expected.red()) + std::abs(shown.green() - expected.green()) +
                               std::abs(shown.blue() - expected.blue());
        if (difference > 30)
            missing << QStringLiteral("%1 shows %2 instead of %3")
                           .arg(tile.frameID.toString(QUuid::WithoutBraces).left(8), shown.name(), expected.name());
    }
    return missing;
}

} // namespace pastframe::testing
