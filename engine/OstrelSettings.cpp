#include "engine/OstrelSettings.h"

#include "engine/AppLogger.h"
#include "engine/ApplicationExclusions.h"
#include "engine/JsonSettingsFormat.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <algorithm>

namespace pastframe {

namespace {

const QString kBundleIdentifier = QStringLiteral("com.tovermil.Pastframe");

bool isIntegerType(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return true;
    default:
        return false;
    }
}

// The type rules of the start-up read: a value of another type counts as missing.

std::optional<bool> storedBool(const QSettings& defaults, const QString& key) {
    const QVariant value = defaults.value(key);
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    // A stored number 0 or 1 is a boolean too; any other number is not.
    if (isIntegerType(value) && (value.toLongLong() == 0 || value.toLongLong() == 1))
        return value.toLongLong() == 1;
    return std::nullopt;
}

std::optional<qint64> storedInteger(const QSettings& defaults, const QString& key) {
    const QVariant value = defaults.value(key);
    if (isIntegerType(value))
        return value.toLongLong();
    return std::nullopt;
}

std::optional<QString> storedText(const QSettings& defaults, const QString& key) {
    const QVariant value = defaults.value(key);
    if (value.typeId() == QMetaType::QString)
        return value.toString();
    // A number reads as its decimal text.
    if (isIntegerType(value))
        return QString::number(value.toLongLong());
    if (value.typeId() == QMetaType::Double)
        return QString::number(value.toDouble());
    return std::nullopt;
}

std::optional<QByteArray> storedData(const QSettings& defaults, const QString& key) {
    const QVariant value = defaults.value(key);
    if (value.typeId() == QMetaType::QByteArray)
        return value.toByteArray();
    return std::nullopt;
}

std::optional<QStringList> storedTextArray(const QSettings& defaults, const QString& key) {
    const QVariant value = defaults.value(key);
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList();
    if (value.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    QStringList texts;
    for (const QVariant& member : value.toList()) {
        if (member.typeId() != QMetaType::QString)
            return std::nullopt;
        texts.append(member.toString());
    }
    return texts;
}

qint64 clampedTolerance(qint64 value) {
    return std::clamp(value, OstrelSettings::kMinimumDuplicateTolerance, OstrelSettings::kMaximumDuplicateTolerance);
}

// Ascending by code point; QString's own order compares UTF-16 units, which puts characters
// beyond the Basic Multilingual Plane before U+E000..U+FFFF.
QStringList sortedByCodePoint(const QSet<QString>& members) {
    QStringList sorted(members.begin(), members.end());
    std::sort(sorted.begin(), sorted.end(), [](const QString& a, const QString& b) { return a.toUcs4() < b.toUcs4(); });
    return sorted;
}

void restrictToOwner(const QString& folder) {
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

} // namespace

OstrelSettings::OstrelSettings(std::unique_ptr<QSettings> defaults, QObject* parent)
    : QObject(parent), m_defaults(std::move(defaults)) {
    const QSettings& store = *m_defaults;
    m_includeCursor = storedBool(store, QStringLiteral("includeCursor")).value_or(false);
    m_duplicateTolerance = clampedTolerance(storedInteger(store, QStringLiteral("duplicateTolerance")).value_or(4));
    m_onboardingCompleted = storedBool(store, QStringLiteral("onboardingCompleted")).value_or(false);
    m_recordScreenEnabled = storedBool(store, QStringLiteral("recordScreenEnabled")).value_or(false);
    m_recordAudioEnabled = storedBool(store, QStringLiteral("recordAudioEnabled")).value_or(false);
    m_recordSystemAudio = storedBool(store, QStringLiteral("recordSystemAudio")).value_or(true);
    m_recordMicrophone = storedBool(store, QStringLiteral("recordMicrophone")).value_or(true);
    m_selectedMicrophoneDeviceUID = storedText(store, QStringLiteral("selectedMicrophoneDeviceUID"));
    m_transcriptionModel =
        transcriptionModelFromRawValue(storedText(store, QStringLiteral("transcriptionModel")).value_or(QString()))
            .value_or(TranscriptionModel::englishBase);
    m_recordOnBattery = storedBool(store, QStringLiteral("recordOnBattery")).value_or(false);
    m_notifyWhenCapturePausesOnBattery =
        storedBool(store, QStringLiteral("notifyWhenCapturePausesOnBattery")).value_or(false);
    m_excludePrivateBrowsing = storedBool(store, QStringLiteral("excludePrivateBrowsing")).value_or(true);
    m_excludePasswordManagers = storedBool(store, QStringLiteral("excludePasswordManagers")).value_or(true);
    const QStringList excluded =
        storedTextArray(store, QStringLiteral("blacklistedBundleIdentifiers")).value_or(QStringList());
    // The cleaned set is not written back: the file keeps the dropped identifiers until the
    // list next changes.
    m_blacklistedBundleIdentifiers = removeNonAppExclusions(QSet<QString>(excluded.begin(), excluded.end()));
    m_retentionPeriod =
        retentionPeriodFromRawValue(storedText(store, QStringLiteral("retentionPeriod")).value_or(QString()))
            .value_or(OstrelRetentionPeriod::threeMonths);
    if (const auto data = storedData(store, QStringLiteral("timelineToggleShortcut"))) {
        try {
            m_timelineToggleShortcut = KeyboardShortcutBinding::fromJSON(*data);
        } catch (const KeyboardShortcutDecodingError&) {
            m_timelineToggleShortcut = KeyboardShortcutBinding::defaultBinding();
        }
    }
    m_requireBiometricUnlockForTimeline =
        storedBool(store, QStringLiteral("requireBiometricUnlockForTimeline")).value_or(false);
}

OstrelSettings::~OstrelSettings() = default;

QString OstrelSettings::standardSettingsPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QLatin1Char('/') +
           kBundleIdentifier + QLatin1Char('/') + kBundleIdentifier + QStringLiteral(".json");
}

std::unique_ptr<QSettings> OstrelSettings::openSettingsFile(const QString& path) {
    const QString folder = QFileInfo(path).absolutePath();
    if (!QFileInfo::exists(folder)) {
        QDir().mkpath(folder);
        restrictToOwner(folder);
    }
    auto settings = JsonSettingsFormat::open(path);
    if (settings->status() == QSettings::FormatError) {
        // QSettings never writes over a file it cannot read, so every later change would be
        // lost. Keep the unreadable file for the user and start afresh.
        settings.reset();
        const QString aside = path + QStringLiteral(".unreadable");
        QFile::remove(aside);
        QFile::rename(path, aside);
        qCWarning(AppLogger::appLifecycle(), "Settings file could not be read; moved aside and using defaults");
        settings = JsonSettingsFormat::open(path);
    }
    return settings;
}

const QSet<QString>& OstrelSettings::builtInPasswordManagerBundleIdentifiers() {
    return ApplicationExclusions::builtInPasswordManagerBundleIdentifiers();
}

bool OstrelSettings::isAppBundleIdentifier(const QString& identifier) {
    return ApplicationExclusions::isAppBundleIdentifier(identifier);
}

QSet<QString> OstrelSettings::removeNonAppExclusions(const QSet<QString>& identifiers) {
    return ApplicationExclusions::removeNonAppExclusions(identifiers);
}

QSet<QString> OstrelSettings::effectiveExcludedBundleIdentifiers() const {
    if (!m_excludePasswordManagers)
        return m_blacklistedBundleIdentifiers;
    return m_blacklistedBundleIdentifiers | builtInPasswordManagerBundleIdentifiers();
}

void OstrelSettings::addExcludedBundleIdentifier(const QString& identifier) {
    if (!isAppBundleIdentifier(identifier)) {
        qCInfo(AppLogger::privacy(), "Ignored non-app exclusion identifier: %s", qUtf8Printable(identifier));
        return;
    }
    QSet<QString> updated = m_blacklistedBundleIdentifiers;
    updated.insert(identifier);
    setBlacklistedBundleIdentifiers(updated);
}

void OstrelSettings::write(const QString& key, const QVariant& value) {
    m_defaults->setValue(key, value);
    m_defaults->sync();
    if (QFileInfo::exists(m_defaults->fileName()))
        QFile::setPermissions(m_defaults->fileName(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

void OstrelSettings::remove(const QString& key) {
    m_defaults->remove(key);
    m_defaults->sync();
}

#define PASTFRAME_BOOL_SETTER(Setter, member, key, signal)                                                             \
    void OstrelSettings::Setter(bool value) {                                                                          \
        member = value;                                                                                                \
        write(QStringLiteral(key), value);                                                                             \
        emit signal();                                                                                                 \
    }

PASTFRAME_BOOL_SETTER(setIncludeCursor, m_includeCursor, "includeCursor", includeCursorChanged)
PASTFRAME_BOOL_SETTER(setOnboardingCompleted, m_onboardingCompleted, "onboardingCompleted", onboardingCompletedChanged)
PASTFRAME_BOOL_SETTER(setRecordScreenEnabled, m_recordScreenEnabled, "recordScreenEnabled", recordScreenEnabledChanged)
PASTFRAME_BOOL_SETTER(setRecordAudioEnabled, m_recordAudioEnabled, "recordAudioEnabled", recordAudioEnabledChanged)
PASTFRAME_BOOL_SETTER(setRecordSystemAudio, m_recordSystemAudio, "recordSystemAudio", recordSystemAudioChanged)
PASTFRAME_BOOL_SETTER(setRecordMicrophone, m_recordMicrophone, "recordMicrophone", recordMicrophoneChanged)
PASTFRAME_BOOL_SETTER(setRecordOnBattery, m_recordOnBattery, "recordOnBattery", recordOnBatteryChanged)
PASTFRAME_BOOL_SETTER(setNotifyWhenCapturePausesOnBattery, m_notifyWhenCapturePausesOnBattery,
                      "notifyWhenCapturePausesOnBattery", notifyWhenCapturePausesOnBatteryChanged)
PASTFRAME_BOOL_SETTER(setExcludePrivateBrowsing, m_excludePrivateBrowsing, "excludePrivateBrowsing",
                      excludePrivateBrowsingChanged)

#undef PASTFRAME_BOOL_SETTER

void OstrelSettings::setDuplicateTolerance(qint64 value) {
    m_duplicateTolerance = clampedTolerance(value);
    write(QStringLiteral("duplicateTolerance"), m_duplicateTolerance);
    emit duplicateToleranceChanged();
}

void OstrelSettings::setSelectedMicrophoneDeviceUID(const std::optional<QString>& value) {
    m_selectedMicrophoneDeviceUID = value;
    if (value)
        write(QStringLiteral("selectedMicrophoneDeviceUID"), *value);
    else
        remove(QStringLiteral("selectedMicrophoneDeviceUID"));
    emit selectedMicrophoneDeviceUIDChanged();
}

void OstrelSettings::setTranscriptionModel(TranscriptionModel value) {
    m_transcriptionModel = value;
    write(QStringLiteral("transcriptionModel"), rawValue(value));
    emit transcriptionModelChanged();
}

void OstrelSettings::setExcludePasswordManagers(bool value) {
    m_excludePasswordManagers = value;
    write(QStringLiteral("excludePasswordManagers"), value);
    qCInfo(AppLogger::privacy(), "Block password managers set to %s", value ? "true" : "false");
    emit excludePasswordManagersChanged();
}

void OstrelSettings::setBlacklistedBundleIdentifiers(const QSet<QString>& value) {
    m_blacklistedBundleIdentifiers = value;
    write(QStringLiteral("blacklistedBundleIdentifiers"), sortedByCodePoint(value));
    emit blacklistedBundleIdentifiersChanged();
}

void OstrelSettings::setRetentionPeriod(OstrelRetentionPeriod value) {
    m_retentionPeriod = value;
    write(QStringLiteral("retentionPeriod"), rawValue(value));
    emit retentionPeriodChanged();
}

void OstrelSettings::setTimelineToggleShortcut(const KeyboardShortcutBinding& value) {
    m_timelineToggleShortcut = value;
    write(QStringLiteral("timelineToggleShortcut"), value.toJSON());
    emit timelineToggleShortcutChanged();
}

void OstrelSettings::setRequireBiometricUnlockForTimeline(bool value) {
    m_requireBiometricUnlockForTimeline = value;
    write(QStringLiteral("requireBiometricUnlockForTimeline"), value);
    qCInfo(AppLogger::privacy(), "Timeline lock (the account password before the timeline opens) turned %s",
           value ? "on" : "off");
    emit requireBiometricUnlockForTimelineChanged();
}

} // namespace pastframe
