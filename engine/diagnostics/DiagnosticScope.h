#pragma once

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace pastframe {

// What a failure report's scope callback may set on the report before the client builds it.
struct DiagnosticScope {
    int level = 4;
    QMap<QString, QString> tags;
    QMap<QString, QVariantMap> contexts;
    QStringList fingerprint;

    void setLevel(int severity) { level = severity; }
    void setTag(const QString& key, const QString& value) { tags.insert(key, value); }
    void setContext(const QString& key, const QVariantMap& value) { contexts.insert(key, value); }
    void setFingerprint(const QStringList& parts) { fingerprint = parts; }
};

} // namespace pastframe
