#include "app/launch/QuitTiming.h"

namespace pastframe {

void QuitTiming::requested() {
    if (!m_sinceRequest.isValid())
        m_sinceRequest.start();
}

void QuitTiming::engineStopped() {
    if (m_sinceRequest.isValid() && !m_engineStoppedAfterMs)
        m_engineStoppedAfterMs = m_sinceRequest.elapsed();
}

std::optional<QString> QuitTiming::endLine() const {
    if (!m_sinceRequest.isValid())
        return std::nullopt;
    const qint64 total = m_sinceRequest.elapsed();
    if (!m_engineStoppedAfterMs)
        return QStringLiteral("Shut down in %1 ms").arg(total);
    return QStringLiteral("Shut down in %1 ms: %2 ms stopping the recording and closing the store, %3 ms ending "
                          "the program's threads and windows")
        .arg(total)
        .arg(*m_engineStoppedAfterMs)
        .arg(total - *m_engineStoppedAfterMs);
}

} // namespace pastframe
