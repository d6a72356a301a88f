#include "engine/diagnostics/Signposter.h"

#include "engine/base/AppLogger.h"

namespace pastframe {

bool Signposter::isEnabled() const {
    return AppLogger::performance().isDebugEnabled();
}

SignpostInterval Signposter::beginInterval(const char* name, const QString& message) {
    SignpostInterval interval;
    interval.id = m_nextId.fetch_add(1, std::memory_order_relaxed);
    interval.name = name;
    interval.begin = std::chrono::steady_clock::now();
    interval.open = true;
    if (isEnabled()) {
        interval.message = message;
        qCDebug(AppLogger::performance, "begin %s #%llu %s", name, static_cast<unsigned long long>(interval.id),
                qUtf8Printable(message));
    }
    return interval;
}

void Signposter::endInterval(SignpostInterval& interval) {
    if (!interval.open) {
        qCWarning(AppLogger::performance, "interval %s #%llu ended twice", interval.name,
                  static_cast<unsigned long long>(interval.id));
        return;
    }
    interval.open = false;
    if (!isEnabled())
        return;
    const double milliseconds =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - interval.begin).count();
    qCDebug(AppLogger::performance, "end %s #%llu %s %.3f ms", interval.name,
            static_cast<unsigned long long>(interval.id), qUtf8Printable(interval.message), milliseconds);
}

} // namespace pastframe
