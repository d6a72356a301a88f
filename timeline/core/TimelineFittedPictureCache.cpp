#include "timeline/core/TimelineFittedPictureCache.h"

namespace pastframe {

qint64 TimelineFittedPictureCache::cost(const TimelineShownPicture& picture) {
    // A picture that needed no fitting shares its pixels with the fitted one.
    qint64 bytes = picture.fitted.sizeInBytes();
    if (picture.source.constBits() != picture.fitted.constBits())
        bytes += picture.source.sizeInBytes();
    return bytes;
}

std::optional<TimelineShownPicture> TimelineFittedPictureCache::find(const QUuid& frameID,
                                                                     const TimelinePictureTarget& target) {
    qsizetype best = -1;
    for (qsizetype i = 0; i < m_pictures.size(); ++i) {
        const TimelineShownPicture& picture = m_pictures[i];
        if (picture.frameID != frameID || picture.target != target)
            continue;
        if (best < 0 || picture.kind == TimelinePictureKind::stored)
            best = i;
    }
    if (best < 0)
        return std::nullopt;
    m_pictures.append(m_pictures.takeAt(best));
    return m_pictures.last();
}

void TimelineFittedPictureCache::insert(const TimelineShownPicture& picture) {
    const qint64 bytes = cost(picture);
    if (picture.fitted.isNull() || bytes > m_byteLimit)
        return;
    for (qsizetype i = 0; i < m_pictures.size(); ++i)
        if (m_pictures[i].frameID == picture.frameID && m_pictures[i].kind == picture.kind) {
            m_residentBytes -= cost(m_pictures.takeAt(i));
            break;
        }
    m_pictures.append(picture);
    m_residentBytes += bytes;
    while (m_residentBytes > m_byteLimit)
        m_residentBytes -= cost(m_pictures.takeFirst());
}

void TimelineFittedPictureCache::clear() {
    m_pictures.clear();
    m_residentBytes = 0;
}

} // namespace pastframe
