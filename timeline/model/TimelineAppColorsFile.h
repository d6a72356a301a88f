#pragma once

#include "timeline/model/StoredTimelineAppColor.h"

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QString>
#include <optional>

namespace pastframe {

using TimelineAppColorTable = QHash<QString, StoredTimelineAppColor>;

// The file TimelineAppColors.json: one JSON object keyed by application identifier, each value
// {"red", "green", "blue", "source": {"appPath", "modificationTime"?, "version"?}}.
class TimelineAppColorsFile {
public:
    // No path: colours live in memory only.
    explicit TimelineAppColorsFile(std::optional<QString> path);

    // $XDG_DATA_HOME (or ~/.local/share)/com.tovermil.Pastframe/TimelineAppColors.json; absent
    // when no data folder is known.
    static std::optional<QString> defaultPath();

    const std::optional<QString>& path() const { return m_path; }

    // The stored colours; absent when there is no file, it cannot be read or it is not such an
    // object. An entry lacking a member or with a member of the wrong type rejects the whole
    // file; an entry whose colour is not a finite number from 0 to 1 is left out alone.
    std::optional<TimelineAppColorTable> read() const;
    static std::optional<TimelineAppColorTable> decode(const QByteArray& json);
    static QByteArray encode(const TimelineAppColorTable& colors);

    // Writes the snapshot atomically, creating the folder. Writes are serialised, and a snapshot
    // older than one already written is skipped, so the file never goes back in time. Failures
    // leave the file as it was.
    void write(const TimelineAppColorTable& colors, quint64 generation);
    // Removes the file; a snapshot up to `generation` that is still to be written is not written.
    void remove(quint64 generation);

private:
    std::optional<QString> m_path;
    QMutex m_writeLock;
    quint64 m_writtenGeneration = 0;
};

} // namespace pastframe
