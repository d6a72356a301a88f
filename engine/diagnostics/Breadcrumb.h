#pragma once

#include <QJsonObject>
#include <QString>
#include <QVariantMap>

namespace pastframe {

// One entry of the trail that travels with later failure reports. Messages and data are
// sanitised by the diagnostics layer before a breadcrumb is made.
struct Breadcrumb {
    int level = 2; // client severity: 5 fatal ... 1 debug, 0 none
    QString category;
    QString type = QStringLiteral("default");
    QString message;
    QVariantMap data;
    double timestamp = 0;

    QJsonObject toJson() const;
};

} // namespace pastframe
