#pragma once

#include <QJsonObject>
#include <QString>
#include <optional>

namespace pastframe {

// A file that exists while the program runs with reporting on: written at start, removed at a
// clean exit. Finding it at the next start means the previous run ended abnormally (a crash, a
// kill, a power loss); that is reported once, because this run's start replaces the file.
class RunMarker {
public:
    explicit RunMarker(QString folder);

    // What the previous run left, if it did not end cleanly; then marks this run as running.
    std::optional<QJsonObject> begin(const QJsonObject& thisRun);
    void end();
    QString filePath() const;

private:
    QString m_folder;
};

} // namespace pastframe
