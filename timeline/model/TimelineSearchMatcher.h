#pragma once

#include "engine/MemoryFrame.h"
#include "timeline/model/TimelineSearchTextHighlight.h"

#include <QList>
#include <QRectF>
#include <QStringList>
#include <optional>

namespace pastframe {

// One query prepared once (terms and phrase folded) and matched against many frames, each
// line folded once for both the highlights and the focus rectangle.
class TimelineSearchMatcher {
public:
    explicit TimelineSearchMatcher(const QString& query);

    struct FrameMatch {
        QList<TimelineSearchTextHighlight> highlights;
        std::optional<QRectF> focusRect;
    };
    FrameMatch match(const MemoryFrame& frame) const;

private:
    bool m_hasTerms = false;
    QString m_foldedPhrase;
    QStringList m_foldedTerms;
};

} // namespace pastframe
