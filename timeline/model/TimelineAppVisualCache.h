#pragma once

#include "timeline/model/TimelineAppColorsFile.h"
#include "timeline/model/TimelineAppIdentity.h"
#include "timeline/model/TimelineApplicationLocating.h"

#include <QColor>
#include <QFuture>
#include <QHash>
#include <QImage>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QThreadPool>
#include <array>
#include <memory>
#include <optional>

namespace pastframe {

// Application icons and segment colours for the timeline. A segment colour is the alpha-weighted
// average colour of the application's icon, computed once per application and kept in memory and
// in TimelineAppColors.json across runs; until an application has one, and for frames without an
// application identifier, a fixed palette colour is picked by a hash of the identifier or name.
// Loads run on a pool of its own; callers on the GUI thread get what is known at once and learn
// of new icons and colours through `revision`. An application that is not installed is
// remembered as missing for the rest of the run, and `revision` rises only when something was
// added, so a view that redraws on every rise cannot make the cache load forever.
class TimelineAppVisualCache final : public QObject {
    Q_OBJECT
    Q_PROPERTY(quint64 revision READ revision NOTIFY revisionChanged)
public:
    struct Options {
        std::shared_ptr<TimelineApplicationLocating> locator;
        std::optional<QString> colorsFilePath; // no file: colours live in memory only
    };

    explicit TimelineAppVisualCache(Options options, QObject* parent = nullptr);
    // Waits for loads still running.
    ~TimelineAppVisualCache() override;

    quint64 revision() const { return m_revision; }

    // The application's icon when loaded, else a null image; the first call for an application
    // starts its load. GUI thread.
    QImage icon(const std::optional<QString>& bundleIdentifier);
    // The stored colour of the identity's application, else its palette colour. Starts nothing.
    QColor segmentColor(const TimelineAppIdentity& identity);
    // Starts one background load of the colours not known yet and not being loaded. GUI thread.
    void prefetch(const QSet<QString>& bundleIdentifiers);
    // Loads the colours not known yet (whether or not a prefetch is loading them) on the pool;
    // the future ends when they are in. Does not raise `revision`: the caller draws afterwards.
    QFuture<void> prepareVisuals(const QSet<QString>& bundleIdentifiers);

    // Blocks until every load has finished (their revision rises still arrive as events).
    void waitForBackgroundWork();
    // Forgets every application it has met, in memory and in TimelineAppColors.json, which it
    // removes: the history they were met in was deleted. Loads still running add nothing.
    // Raises `revision`, so views draw with palette colours again. GUI thread.
    void forgetApplications();

    // 64-bit FNV-1a over the key's Unicode scalar values (not its UTF-8 bytes).
    static quint64 appIdentityHash(const QString& key);
    // Blue, green, pink, orange, purple, cyan, red, mint.
    static const std::array<QColor, 8>& fallbackPalette();
    // The palette colour of a key: fallbackPalette()[appIdentityHash(key) & 7].
    static QColor paletteColor(const QString& key);
    // The alpha-weighted average of the icon's colours over a grid of about 12 x 12 samples,
    // counting samples more than 12 % opaque; absent when none is.
    static std::optional<QColor> averageIconColor(const QImage& icon);

signals:
    void revisionChanged(quint64 revision);

private:
    void loadStoredColorsIfNeededLocked();
    // Off the GUI thread: the colours of those applications; whether any was added. `epoch` is
    // m_epoch when the load was asked for: nothing is kept when it has risen since.
    bool loadVisuals(const QList<QString>& bundleIdentifiers, quint64 epoch);
    // Off the GUI thread: the icon from memory or the locator; records misses.
    QImage loadIcon(const QString& bundleIdentifier, quint64 epoch, bool* added);
    void raiseRevision();

    const std::shared_ptr<TimelineApplicationLocating> m_locator;
    TimelineAppColorsFile m_file;
    quint64 m_revision = 0;

    QMutex m_lock;
    QHash<QString, QImage> m_icons;
    QSet<QString> m_genericIcons; // shown for the application, never sampled for a colour
    QHash<QString, QColor> m_colors;
    TimelineAppColorTable m_storedColors;
    quint64 m_storedGeneration = 0;
    // Rises when everything is forgotten: a load begun before brings back nothing.
    quint64 m_epoch = 0;
    bool m_didLoadStoredColors = false;
    QSet<QString> m_inFlightIcons;
    QSet<QString> m_inFlightColors;
    QSet<QString> m_missingApplications;

    QThreadPool m_pool;
};

} // namespace pastframe
