#pragma once

#include "timeline/core/TimelineFittedPicture.h"

#include <QImage>
#include <QList>
#include <QUuid>
#include <optional>

namespace pastframe {

// Which of a frame's pictures a fitted picture was made from.
enum class TimelinePictureKind { published, stored };

// A frame's picture with the copy of it fitted to the view.
struct TimelineShownPicture {
    QUuid frameID;
    TimelinePictureKind kind = TimelinePictureKind::published;
    QImage source;
    QImage fitted;
    TimelinePictureTarget target;
};

// The pictures the preview fitted last, so stepping back over them shows them at once, the stored
// picture too. Bounded by bytes, least recently used first out; a picture larger than the bound
// is not kept. Fitted pictures of another view size or pixel ratio never match.
class TimelineFittedPictureCache {
public:
    static constexpr qint64 kByteLimit = 48 << 20;

    explicit TimelineFittedPictureCache(qint64 byteLimit = kByteLimit) : m_byteLimit(byteLimit) {}

    // The stored picture when there is one, else the published one; made the most recently used.
    std::optional<TimelineShownPicture> find(const QUuid& frameID, const TimelinePictureTarget& target);
    void insert(const TimelineShownPicture& picture);
    void clear();

    qint64 residentBytes() const { return m_residentBytes; }
    qsizetype count() const { return m_pictures.size(); }

private:
    static qint64 cost(const TimelineShownPicture& picture);

    const qint64 m_byteLimit;
    QList<TimelineShownPicture> m_pictures; // least recently used first
    qint64 m_residentBytes = 0;
};

} // namespace pastframe
