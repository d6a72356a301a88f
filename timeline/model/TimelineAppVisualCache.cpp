#include "timeline/model/TimelineAppVisualCache.h"

#include "engine/WorkerJob.h"
#include "engine/base/AppLogger.h"
#include "engine/base/Error.h"

#include <QMutexLocker>
#include <QtConcurrent/QtConcurrentRun>

namespace pastframe {

namespace {

// Icons are wanted for what is on screen now; colours for history that may be shown later.
constexpr int kIconLoadPriority = 1;
constexpr int kPrefetchPriority = -1;

constexpr double kSampleAlphaThreshold = 0.12;

} // namespace

TimelineAppVisualCache::TimelineAppVisualCache(Options options, QObject* parent)
    : QObject(parent), m_locator(std::move(options.locator)), m_file(std::move(options.colorsFilePath)) {}

TimelineAppVisualCache::~TimelineAppVisualCache() {
    m_pool.clear();
    m_pool.waitForDone();
}

quint64 TimelineAppVisualCache::appIdentityHash(const QString& key) {
    quint64 hash = 0xcbf29ce484222325ULL;
    for (const char32_t scalar : key.toUcs4()) {
        hash ^= quint64(scalar);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

const std::array<QColor, 8>& TimelineAppVisualCache::fallbackPalette() {
    static const std::array<QColor, 8> kPalette{
        QColor(0, 122, 255),  // blue
        QColor(52, 199, 89),  // green
        QColor(255, 45, 85),  // pink
        QColor(255, 149, 0),  // orange
        QColor(175, 82, 222), // purple
        QColor(50, 173, 230), // cyan
        QColor(255, 59, 48),  // red
        QColor(0, 199, 190),  // mint
    };
    return kPalette;
}

QColor TimelineAppVisualCache::paletteColor(const QString& key) {
    return fallbackPalette()[appIdentityHash(key) & 7];
}

std::optional<QColor> TimelineAppVisualCache::averageIconColor(const QImage& icon) {
    if (icon.isNull() || icon.width() < 1)
        return std::nullopt;
    const QImage image = icon.convertToFormat(QImage::Format_ARGB32);
    const int width = image.width();
    const int height = image.height();
    const int stepX = width < 24 ? 1 : width / 12;
    const int stepY = height < 24 ? 1 : height / 12;
    double weight = 0, red = 0, green = 0, blue = 0;
    for (int x = 0; x < width; x += stepX) {
        for (int y = 0; y < height; y += stepY) {
            const QRgb pixel = image.pixel(x, y);
            const double alpha = qAlpha(pixel) / 255.0;
            if (alpha <= kSampleAlphaThreshold)
                continue;
            weight += alpha;
            red += qRed(pixel) / 255.0 * alpha;
            green += qGreen(pixel) / 255.0 * alpha;
            blue += qBlue(pixel) / 255.0 * alpha;
        }
    }
    if (weight <= 0)
        return std::nullopt;
    return QColor::fromRgbF(float(red / weight), float(green / weight), float(blue / weight), 1.0f);
}

void TimelineAppVisualCache::loadStoredColorsIfNeededLocked() {
    if (m_didLoadStoredColors)
        return;
    m_didLoadStoredColors = true;
    std::optional<TimelineAppColorTable> stored = m_file.read();
    if (!stored)
        return;
    m_storedColors = std::move(*stored);
    for (auto it = m_storedColors.constBegin(); it != m_storedColors.constEnd(); ++it)
        m_colors.insert(it.key(), QColor::fromRgbF(float(it->red), float(it->green), float(it->blue), 1.0f));
}

void TimelineAppVisualCache::raiseRevision() {
    ++m_revision;
    emit revisionChanged(m_revision);
}

QImage TimelineAppVisualCache::icon(const std::optional<QString>& bundleIdentifier) {
    if (!bundleIdentifier)
        return {};
    const QString id = *bundleIdentifier;
    quint64 epoch = 0;
    {
        QMutexLocker locker(&m_lock);
        if (const auto found = m_icons.constFind(id); found != m_icons.constEnd())
            return *found;
        if (m_missingApplications.contains(id) || m_inFlightIcons.contains(id))
            return {};
        m_inFlightIcons.insert(id);
        epoch = m_epoch;
    }
    runWorkerJob<bool>(
        m_pool, this,
        [this, id, epoch] {
            bool added = false;
            loadIcon(id, epoch, &added);
            return added;
        },
        [this, id](WorkOutcome<bool> outcome) {
            {
                QMutexLocker locker(&m_lock);
                m_inFlightIcons.remove(id);
                // Asked again at every paint otherwise; an application whose lookup fails shows no icon.
                if (outcome.error)
                    m_missingApplications.insert(id);
            }
            if (outcome.error) {
                qCWarning(AppLogger::appLifecycle, "Looking up an application's icon failed: %s",
                          qUtf8Printable(describeException(outcome.error)));
                return;
            }
            if (*outcome.value)
                raiseRevision();
        },
        kIconLoadPriority);
    return {};
}

QImage TimelineAppVisualCache::loadIcon(const QString& bundleIdentifier, quint64 epoch, bool* added) {
    {
        QMutexLocker locker(&m_lock);
        if (const auto found = m_icons.constFind(bundleIdentifier); found != m_icons.constEnd())
            return *found;
        if (m_missingApplications.contains(bundleIdentifier))
            return {};
    }
    const std::optional<TimelineInstalledApplication> application = m_locator->application(bundleIdentifier);
    if (!application) {
        QMutexLocker locker(&m_lock);
        if (epoch == m_epoch)
            m_missingApplications.insert(bundleIdentifier);
        return {};
    }
    QImage image = m_locator->icon(*application);
    const bool generic = image.isNull();
    if (generic)
        image = m_locator->genericIcon();
    if (image.isNull())
        return {};
    QMutexLocker locker(&m_lock);
    if (epoch != m_epoch)
        return {};
    m_icons.insert(bundleIdentifier, image);
    if (generic)
        m_genericIcons.insert(bundleIdentifier);
    *added = true;
    return image;
}

QColor TimelineAppVisualCache::segmentColor(const TimelineAppIdentity& identity) {
    if (identity.bundleIdentifier) {
        QMutexLocker locker(&m_lock);
        loadStoredColorsIfNeededLocked();
        if (const auto found = m_colors.constFind(*identity.bundleIdentifier); found != m_colors.constEnd())
            return *found;
    }
    return paletteColor(identity.bundleIdentifier.value_or(identity.name));
}

void TimelineAppVisualCache::prefetch(const QSet<QString>& bundleIdentifiers) {
    if (bundleIdentifiers.isEmpty())
        return;
    QList<QString> kept;
    {
        QMutexLocker locker(&m_lock);
        loadStoredColorsIfNeededLocked();
        for (const QString& id : bundleIdentifiers)
            if (!m_colors.contains(id) && !m_inFlightColors.contains(id) && !m_missingApplications.contains(id))
                kept.append(id);
    }
    if (kept.isEmpty())
        return;
    QList<QString> collected;
    quint64 epoch = 0;
    {
        QMutexLocker locker(&m_lock);
        for (const QString& id : std::as_const(kept))
            if (!m_inFlightColors.contains(id))
                collected.append(id);
        for (const QString& id : std::as_const(collected))
            m_inFlightColors.insert(id);
        epoch = m_epoch;
    }
    if (collected.isEmpty())
        return;
    runWorkerJob<bool>(
        m_pool, this, [this, collected, epoch] { return loadVisuals(collected, epoch); },
        [this](WorkOutcome<bool> outcome) {
            if (outcome.error) {
                qCWarning(AppLogger::appLifecycle, "Looking up the applications' colours failed: %s",
                          qUtf8Printable(describeException(outcome.error)));
                return;
            }
            if (*outcome.value)
                raiseRevision();
        },
        kPrefetchPriority);
}

QFuture<void> TimelineAppVisualCache::prepareVisuals(const QSet<QString>& bundleIdentifiers) {
    QList<QString> kept;
    quint64 epoch = 0;
    if (!bundleIdentifiers.isEmpty()) {
        QMutexLocker locker(&m_lock);
        loadStoredColorsIfNeededLocked();
        for (const QString& id : bundleIdentifiers)
            if (!m_colors.contains(id) && !m_missingApplications.contains(id))
                kept.append(id);
        epoch = m_epoch;
    }
    if (kept.isEmpty())
        return QtFuture::makeReadyFuture();
    // The future ends on the worker once the colours are in, not in a hand-back to this object's
    // thread: a caller on that thread may block on it (waitForFinished), which a hand-back could
    // never end.
    return QtConcurrent::run(&m_pool, [this, kept, epoch] { loadVisuals(kept, epoch); });
}

bool TimelineAppVisualCache::loadVisuals(const QList<QString>& bundleIdentifiers, quint64 epoch) {
    TimelineAppColorTable added;
    for (const QString& id : bundleIdentifiers) {
        const std::optional<TimelineInstalledApplication> application = m_locator->application(id);
        if (!application) {
            QMutexLocker locker(&m_lock);
            if (epoch == m_epoch)
                m_missingApplications.insert(id);
            continue;
        }
        QImage icon;
        bool generic = false;
        {
            QMutexLocker locker(&m_lock);
            icon = m_icons.value(id);
            generic = m_genericIcons.contains(id);
        }
        if (icon.isNull()) {
            icon = m_locator->icon(*application);
            generic = icon.isNull();
            QImage shown = generic ? m_locator->genericIcon() : icon;
            if (!shown.isNull()) {
                QMutexLocker locker(&m_lock);
                if (epoch == m_epoch) {
                    m_icons.insert(id, shown);
                    if (generic)
                        m_genericIcons.insert(id);
                }
            }
        }
        // A stand-in icon would give every such application the same grey: the palette tells them apart.
        if (generic)
            continue;
        const std::optional<QColor> color = averageIconColor(icon);
        if (!color)
            continue;
        added.insert(id,
                     StoredTimelineAppColor{color->redF(), color->greenF(), color->blueF(),
                                            TimelineAppColorSource{application->appPath, application->modificationTime,
                                                                   application->version}});
    }

    TimelineAppColorTable snapshot;
    quint64 generation = 0;
    {
        QMutexLocker locker(&m_lock);
        loadStoredColorsIfNeededLocked();
        for (const QString& id : bundleIdentifiers)
            m_inFlightColors.remove(id);
        // Begun before the history was deleted: what it found belongs to that history.
        if (epoch != m_epoch)
            return false;
        for (auto it = added.constBegin(); it != added.constEnd(); ++it) {
            m_storedColors.insert(it.key(), *it);
            m_colors.insert(it.key(), QColor::fromRgbF(float(it->red), float(it->green), float(it->blue), 1.0f));
        }
        if (added.isEmpty())
            return false;
        snapshot = m_storedColors;
        generation = ++m_storedGeneration;
    }
    m_file.write(snapshot, generation);
    return true;
}

void TimelineAppVisualCache::waitForBackgroundWork() {
    m_pool.waitForDone();
}

void TimelineAppVisualCache::forgetApplications() {
    quint64 generation = 0;
    {
        QMutexLocker locker(&m_lock);
        ++m_epoch;
        m_icons.clear();
        m_genericIcons.clear();
        m_colors.clear();
        m_storedColors.clear();
        m_missingApplications.clear();
        m_didLoadStoredColors = true;
        generation = ++m_storedGeneration;
    }
    m_file.remove(generation);
    raiseRevision();
}

} // namespace pastframe
