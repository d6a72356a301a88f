#include "engine/OstrelSettings.h"

#include "engine/ApplicationExclusions.h"
#include "engine/JsonSettingsFormat.h"
#include "engine/base/AppLogger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <algorithm>

namespace pastframe {

namespace {

const QString kBundleIdentifier = QStringLiteral("com.tovermil.Pastframe");
const QString kRetentionPeriodKey = QStringLiteral("retentionPeriod");
const QString kExclusionsKey = QStringLiteral("blacklistedBundleIdentifiers");
// The settings that wait for the user's confirmation: an array of setting names.
const QString kHeldKey = QStringLiteral("heldUntilConfirmed");
const QString kSelectedTabKey = QStringLiteral("settings.selectedTab");
const QString kSkippedUpdateKey = QStringLiteral("updater.skippedVersion");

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
    const std::optional<QString> retention = storedText(store, kRetentionPeriodKey);
    const std::optional<OstrelRetentionPeriod> period =
        retention ? retentionPeriodFromRawValue(*retention) : std::optional<OstrelRetentionPeriod>();
    m_retentionPeriod = period.value_or(OstrelRetentionPeriod::threeMonths);
    // A period the user wrote but that names none is not taken for the default: the default could
    // be shorter than what was meant, and retention would delete on it.
    m_retentionPeriodUnreadable = retention.has_value() && !period;
    for (const QString& held : storedTextArray(store, kHeldKey).value_or(QStringList()))
        m_heldUntilConfirmed.insert(held);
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

namespace {

QString lastGoodCopyPath(const QString& path) {
    return path + QStringLiteral(".last-good");
}

// The copy beside the file, refreshed whenever the file is known to read: what a later mistake
// in the file falls back on.
void keepLastGoodCopy(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QByteArray contents = file.readAll();
    if (contents.trimmed().isEmpty())
        return;
    QSaveFile copy(lastGoodCopyPath(path));
    if (!copy.open(QIODevice::WriteOnly))
        return;
    copy.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    copy.write(contents);
    copy.commit();
}

std::optional<QSettings::SettingsMap> readLastGoodCopy(const QString& path) {
    QFile copy(lastGoodCopyPath(path));
    QSettings::SettingsMap map;
    if (!copy.open(QIODevice::ReadOnly) || !JsonSettingsFormat::read(copy, map))
        return std::nullopt;
    return map;
}

QStringList textsOf(const QVariant& value) {
    QStringList texts;
    for (const QVariant& member : value.toList())
        if (member.typeId() == QMetaType::QString)
            texts.append(member.toString());
    return texts;
}

} // namespace

std::unique_ptr<QSettings> OstrelSettings::openSettingsFile(const QString& path,
                                                            std::optional<SettingsFileDamage>* damage) {
    const QString folder = QFileInfo(path).absolutePath();
    if (!QFileInfo::exists(folder))
        QDir().mkpath(folder);
    // Also a folder or a file that an older version, or another program, left open to others.
    restrictToOwner(folder);
    if (QFileInfo::exists(path))
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    auto settings = JsonSettingsFormat::open(path);
    if (settings->status() != QSettings::FormatError) {
        keepLastGoodCopy(path);
        return settings;
    }
    // QSettings never writes over a file it cannot read, so every later change would be lost: the
    // file is kept aside for the user and a new one takes what can still be read. A setting left
    // at its default here could delete history (a shorter retention period) or record what the
    // user excluded, so those two wait for the user where they were lost.
    settings.reset();
    QByteArray contents;
    {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            contents = file.readAll();
    }
    const JsonSettingsFormat::Salvage salvaged = JsonSettingsFormat::salvage(contents);
    const std::optional<QSettings::SettingsMap> lastGood = readLastGoodCopy(path);
    QSettings::SettingsMap merged = lastGood.value_or(QSettings::SettingsMap());
    SettingsFileDamage report{path, salvaged.problem, path + QStringLiteral(".unreadable"), {}, {}, {}};
    for (auto it = salvaged.values.cbegin(); it != salvaged.values.cend(); ++it) {
        merged.insert(it.key(), it.value());
        report.recovered.append(it.key());
    }
    for (const QString& key : salvaged.unreadable) {
        if (lastGood && lastGood->contains(key))
            report.fromLastGoodCopy.append(key);
        else
            report.lost.append(key);
    }
    // An application excluded in either stays excluded.
    if (lastGood && lastGood->contains(kExclusionsKey) && salvaged.values.contains(kExclusionsKey)) {
        QStringList both = textsOf(lastGood->value(kExclusionsKey)) + textsOf(salvaged.values.value(kExclusionsKey));
        both.removeDuplicates();
        merged.insert(kExclusionsKey, both);
    }
    const auto mentioned = [&](const QString& key) {
        return contents.contains(QByteArray('"' + key.toUtf8() + '"')) || (lastGood && lastGood->contains(key));
    };
    QStringList held = textsOf(merged.value(kHeldKey));
    // The retention period the file held is the user's word; an older copy's might be longer or
    // shorter than what they chose since, so only the file's own value is acted on.
    if (!salvaged.values.contains(kRetentionPeriodKey) && mentioned(kRetentionPeriodKey))
        held.append(kRetentionPeriodKey);
    if (!merged.contains(kExclusionsKey) && mentioned(kExclusionsKey))
        held.append(kExclusionsKey);
    held.removeDuplicates();
    if (!held.isEmpty())
        merged.insert(kHeldKey, held);

    const QString aside = report.keptAt;
    QFile::remove(aside);
    QFile::rename(path, aside);
    QFile::setPermissions(aside, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    settings = JsonSettingsFormat::open(path);
    for (auto it = merged.cbegin(); it != merged.cend(); ++it)
        settings->setValue(it.key(), it.value());
    settings->sync();
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    qCWarning(AppLogger::appLifecycle(),
              "Settings file could not be read (%s); kept aside, %lld settings read from it, %lld from the last good "
              "copy, %lld lost",
              qUtf8Printable(salvaged.problem), qlonglong(report.recovered.size()),
              qlonglong(report.fromLastGoodCopy.size()), qlonglong(report.lost.size()));
    if (damage)
        *damage = std::move(report);
    return settings;
}

std::unique_ptr<OstrelSettings> OstrelSettings::fromFile(const QString& path, QObject* parent) {
    std::optional<SettingsFileDamage> damage;
    auto settings = std::make_unique<OstrelSettings>(openSettingsFile(path, &damage), parent);
    settings->m_fileDamage = std::move(damage);
    return settings;
}

bool OstrelSettings::isRetentionHeld() const {
    return m_retentionPeriodUnreadable || m_heldUntilConfirmed.contains(kRetentionPeriodKey);
}

void OstrelSettings::holdRetention() {
    if (m_heldUntilConfirmed.contains(kRetentionPeriodKey))
        return;
    m_heldUntilConfirmed.insert(kRetentionPeriodKey);
    writeHolds();
    emit holdsChanged();
}

bool OstrelSettings::areExcludedApplicationsUnconfirmed() const {
    return m_heldUntilConfirmed.contains(kExclusionsKey);
}

void OstrelSettings::releaseHold(const QString& key) {
    const bool wasUnreadable = key == kRetentionPeriodKey && m_retentionPeriodUnreadable;
    if (key == kRetentionPeriodKey)
        m_retentionPeriodUnreadable = false;
    if (!m_heldUntilConfirmed.remove(key) && !wasUnreadable)
        return;
    writeHolds();
    emit holdsChanged();
}

void OstrelSettings::writeHolds() {
    if (m_heldUntilConfirmed.isEmpty())
        remove(kHeldKey);
    else
        write(kHeldKey, sortedByCodePoint(m_heldUntilConfirmed));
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
        // Unnamed: what the user meant to exclude stays out of the log.
        qCInfo(AppLogger::privacy(), "Ignored an exclusion that names no application");
        return;
    }
    QSet<QString> updated = m_blacklistedBundleIdentifiers;
    updated.insert(identifier);
    setBlacklistedBundleIdentifiers(updated);
}

QString OstrelSettings::selectedSettingsTab() const {
    return storedText(*m_defaults, kSelectedTabKey).value_or(QString());
}

void OstrelSettings::setSelectedSettingsTab(const QString& tab) {
    write(kSelectedTabKey, tab);
}

QString OstrelSettings::skippedUpdateVersion() const {
    return storedText(*m_defaults, kSkippedUpdateKey).value_or(QString());
}

void OstrelSettings::setSkippedUpdateVersion(const QString& version) {
    write(kSkippedUpdateKey, version);
}

void OstrelSettings::write(const QString& key, const QVariant& value) {
    m_defaults->setValue(key, value);
    m_defaults->sync();
    if (QFileInfo::exists(m_defaults->fileName()))
        QFile::setPermissions(m_defaults->fileName(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (m_defaults->status() == QSettings::NoError)
        keepLastGoodCopy(m_defaults->fileName());
}

void OstrelSettings::remove(const QString& key) {
    m_defaults->remove(key);
    m_defaults->sync();
    if (m_defaults->status() == QSettings::NoError)
        keepLastGoodCopy(m_defaults->fileName());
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
    write(kExclusionsKey, sortedByCodePoint(value));
    releaseHold(kExclusionsKey);
    emit blacklistedBundleIdentifiersChanged();
}

void OstrelSettings::setRetentionPeriod(OstrelRetentionPeriod value) {
    m_retentionPeriod = value;
    write(kRetentionPeriodKey, rawValue(value));
    releaseHold(kRetentionPeriodKey);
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
