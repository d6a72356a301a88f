#include "engine/base/AppInfo.h"

#include "BuildConfig.h"

#include <QHash>

namespace pastframe::AppInfo {

namespace {

const QHash<QString, QString>& infoDictionary() {
    static const QHash<QString, QString> kInfo = {
        {QStringLiteral("CFBundleDisplayName"), QStringLiteral(PASTFRAME_DISPLAY_NAME)},
        {QStringLiteral("CFBundleName"), QStringLiteral("Pastframe")},
        {QStringLiteral("CFBundleIdentifier"), QStringLiteral(PASTFRAME_BUNDLE_IDENTIFIER)},
        {QStringLiteral("CFBundleShortVersionString"), QStringLiteral(PASTFRAME_SHORT_VERSION)},
        {QStringLiteral("CFBundleVersion"), QStringLiteral(PASTFRAME_BUILD_NUMBER)},
        {QStringLiteral("PastframeReportingAddress"), QStringLiteral(PASTFRAME_DIAGNOSTICS_DSN)},
        {QStringLiteral("PastframeReportingEnvironment"), QStringLiteral(PASTFRAME_DIAGNOSTICS_ENVIRONMENT)},
        {QStringLiteral("PastframeTracesSampleRate"), QStringLiteral(PASTFRAME_DIAGNOSTICS_TRACES_SAMPLE_RATE)},
        {QStringLiteral("SUFeedURL"), QStringLiteral(PASTFRAME_UPDATE_FEED_URL)},
        {QStringLiteral("SUPublicEDKey"), QStringLiteral(PASTFRAME_UPDATE_PUBLIC_KEY)},
    };
    return kInfo;
}

} // namespace

QString infoString(const QString& key) {
    return infoDictionary().value(key).trimmed();
}

QString displayName() {
    const QString display = infoDictionary().value(QStringLiteral("CFBundleDisplayName"));
    if (!display.isEmpty())
        return display;
    const QString name = infoDictionary().value(QStringLiteral("CFBundleName"));
    if (!name.isEmpty())
        return name;
    return QStringLiteral("Pastframe");
}

QString shortVersion() {
    const QString version = infoString(QStringLiteral("CFBundleShortVersionString"));
    return version.isEmpty() ? QStringLiteral("Version Unknown") : QStringLiteral("Version ") + version;
}

QString bundleIdentifier() {
    static const QString kIdentifier = [] {
        const QString id = infoDictionary().value(QStringLiteral("CFBundleIdentifier"));
        return id.isEmpty() ? QStringLiteral("com.tovermil.Pastframe") : id;
    }();
    return kIdentifier;
}

} // namespace pastframe::AppInfo
