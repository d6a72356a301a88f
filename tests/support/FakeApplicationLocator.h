#pragma once

#include "timeline/model/TimelineApplicationLocating.h"

#include <QHash>
#include <QImage>
#include <QMutex>
#include <QMutexLocker>
#include <QSemaphore>
#include <QString>
#include <atomic>
#include <stdexcept>

namespace pastframe::testing {

// Installed applications by identifier, each with an icon (a null icon stands for one that
// cannot be loaded). Counts lookups; a gate, when closed, holds every lookup until opened.
class FakeApplicationLocator final : public TimelineApplicationLocating {
public:
    void install(const QString& identifier, QImage icon, QString path = {}) {
        QMutexLocker locker(&m_lock);
        TimelineInstalledApplication app;
        app.appPath = path.isEmpty() ? QStringLiteral("/usr/share/applications/%1.desktop").arg(identifier) : path;
        app.modificationTime = 1'700'000'000.5;
        app.iconName = identifier;
        m_apps.insert(identifier, app);
        m_icons.insert(identifier, std::move(icon));
    }
    void closeGate() { m_gated = true; }
    // Every lookup from now on throws, as a broken desktop-file parser might.
    void failLookups() { m_failing = true; }
    void openGate() {
        m_gated = false;
        m_gate.release(1000);
    }

    std::optional<TimelineInstalledApplication> application(const QString& identifier) const override {
        ++m_lookups;
        if (m_failing)
            throw std::runtime_error("the application list cannot be read");
        if (m_gated)
            m_gate.acquire();
        QMutexLocker locker(&m_lock);
        const auto found = m_apps.constFind(identifier);
        if (found == m_apps.constEnd())
            return std::nullopt;
        return *found;
    }
    QImage icon(const TimelineInstalledApplication& application) const override {
        QMutexLocker locker(&m_lock);
        return m_icons.value(application.iconName);
    }
    QImage genericIcon() const override {
        QImage image(8, 8, QImage::Format_ARGB32);
        image.fill(QColor(128, 128, 128));
        return image;
    }

    int lookups() const { return m_lookups; }

private:
    mutable QMutex m_lock;
    QHash<QString, TimelineInstalledApplication> m_apps;
    QHash<QString, QImage> m_icons;
    mutable std::atomic<int> m_lookups{0};
    std::atomic<bool> m_gated{false};
    std::atomic<bool> m_failing{false};
    mutable QSemaphore m_gate;
};

} // namespace pastframe::testing
