#include "capture/dbus/ShownNoticeIds.h"

#include "engine/base/AppLogger.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <limits>

namespace pastframe {

namespace {
const QString kServerKey = QStringLiteral("server");
const QString kIdsKey = QStringLiteral("ids");
// A handful of identifiers: anything larger is not this file.
constexpr qint64 kMaximumBytes = 64 * 1024;
} // namespace

ShownNoticeIds::ShownNoticeIds(QString path) : m_path(std::move(path)) {}

QHash<QString, uint> ShownNoticeIds::load(const QString& server) const {
    QHash<QString, uint> ids;
    QFile file(m_path);
    if (m_path.isEmpty() || server.isEmpty() || file.size() > kMaximumBytes || !file.open(QIODevice::ReadOnly))
        return ids;
    const QJsonObject kept = QJsonDocument::fromJson(file.readAll()).object();
    if (kept.value(kServerKey).toString() != server)
        return ids;
    const QJsonObject byIdentifier = kept.value(kIdsKey).toObject();
    for (auto it = byIdentifier.begin(); it != byIdentifier.end(); ++it) {
        const qint64 id = it.value().toInteger();
        if (id > 0 && id <= qint64(std::numeric_limits<uint>::max()))
            ids.insert(it.key(), uint(id));
    }
    return ids;
}

void ShownNoticeIds::save(const QString& server, const QHash<QString, uint>& ids) const {
    if (m_path.isEmpty() || server.isEmpty())
        return;
    QJsonObject byIdentifier;
    for (auto it = ids.begin(); it != ids.end(); ++it)
        byIdentifier.insert(it.key(), qint64(it.value()));
    QSaveFile file(m_path);
    const bool written =
        file.open(QIODevice::WriteOnly) && file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) &&
        file.write(QJsonDocument(QJsonObject{{kServerKey, server}, {kIdsKey, byIdentifier}}).toJson()) >= 0 &&
        file.commit();
    if (!written)
        qCDebug(AppLogger::notifications(), "The ids of the notices shown could not be kept in %s: %s",
                qUtf8Printable(m_path), qUtf8Printable(file.errorString()));
}

} // namespace pastframe
