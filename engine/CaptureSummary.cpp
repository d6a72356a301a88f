#include "engine/CaptureSummary.h"

#include <algorithm>
#include <cmath>

namespace pastframe {

void CaptureSummary::begin(std::chrono::nanoseconds at) {
    // A frame read after newer ones were counted (it waited for its reading) counts at its own time.
    m_since = m_since ? std::min(*m_since, at) : at;
    m_last = std::max(m_last, at);
}

void CaptureSummary::stored(std::chrono::nanoseconds at, OCRResult::Extent extent) {
    begin(at);
    switch (extent) {
    case OCRResult::Extent::whole:
        ++m_whole;
        break;
    case OCRResult::Extent::inPart:
        ++m_inPart;
        break;
    case OCRResult::Extent::none:
        ++m_unread;
        break;
    }
}

void CaptureSummary::dropped(std::chrono::nanoseconds at) {
    begin(at);
    ++m_dropped;
}

void CaptureSummary::replacedWhileWaiting(std::chrono::nanoseconds at) {
    begin(at);
    ++m_replaced;
}

std::optional<QString> CaptureSummary::lineDue(std::chrono::nanoseconds now) {
    if (!m_since || now - *m_since < kPeriod)
        return std::nullopt;
    return flush();
}

std::optional<QString> CaptureSummary::flush() {
    // A run's first frame has a line of its own; anything else counted is said, a single frame
    // since the last line included.
    const bool worthALine = m_since && m_whole + m_inPart + m_unread + m_dropped + m_replaced > m_alreadySaid;
    const QString text = worthALine ? line() : QString();
    *this = CaptureSummary();
    return worthALine ? std::optional(text) : std::nullopt;
}

QString CaptureSummary::line() const {
    const auto seconds = std::lround(std::chrono::duration<double>(m_last - *m_since).count());
    return QStringLiteral("Frames over %1 s: stored %2 (text read whole %3, in part %4, not at all %5), dropped as "
                          "near-duplicates %6, replaced unread while text recognition was busy %7")
        .arg(seconds)
        .arg(m_whole + m_inPart + m_unread)
        .arg(m_whole)
        .arg(m_inPart)
        .arg(m_unread)
        .arg(m_dropped)
        .arg(m_replaced);
}

} // namespace pastframe
