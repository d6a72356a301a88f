#include "engine/diagnostics/RunMarker.h"

#include "engine/base/AppLogger.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSaveFile>

namespace pastframe {

RunMarker::RunMarker(QString folder) : m_folder(std::move(folder)) {}

QString RunMarker::filePath() const {
    return QDir(m_folder).filePath(QStringLiteral("run-in-progress.json"));
}

std::optional<QJsonObject> RunMarker::begin(const QJsonObject& thisRun) {
    std::optional<QJsonObject> previous;
    QFile existing(filePath());
    if (existing.open(QIODevice::ReadOnly)) {
        const QJsonDocument document = QJsonDocument::fromJson(existing.read(64 * 1024));
        previous = document.isObject() ? document.object() : QJsonObject();
        existing.close();
    }

    if (!QDir().mkpath(m_folder)) {
        qCWarning(AppLogger::appLifecycle, "Could not create the diagnostics folder");
        return previous;
    }
    QFile::setPermissions(m_folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QSaveFile marker(filePath());
    if (!marker.open(QIODevice::WriteOnly)) {
        qCWarning(AppLogger::appLifecycle, "Could not write the run marker");
        return previous;
    }
    marker.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    marker.write(QJsonDocument(thisRun).toJson(QJsonDocument::Compact));
    if (!marker.commit())
        qCWarning(AppLogger::appLifecycle, "Could not write the run marker");
    return previous;
}

void RunMarker::end() {
    QFile::remove(filePath());
}

} // namespace pastframe
