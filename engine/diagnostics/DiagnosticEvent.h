#pragma once

#include "engine/diagnostics/Breadcrumb.h"

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <optional>

namespace pastframe {

// One report as the reporting client sends it: a failure report or a hang of the GUI thread.
struct DiagnosticEvent {
    QString eventId;
    double timestamp = 0;
    int level = 4;
    QString mechanism = QStringLiteral("error"); // "error" or "app_hang"
    QString errorDomain;
    int errorCode = 0;
    QString errorDescription;
    QMap<QString, QString> tags;
    QMap<QString, QVariantMap> contexts;
    QStringList fingerprint;
    QList<Breadcrumb> breadcrumbs;
    QString traceId; // the transaction open in the scope when the report was made
    // Who and where: the scrub callback clears both before an event leaves the machine.
    std::optional<QString> user;
    std::optional<QString> serverName;

    QJsonObject toJson() const;
};

} // namespace pastframe
