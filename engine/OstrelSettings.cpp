#include "engine/OstrelSettings.h"

#include "engine/ApplicationExclusions.h"
#include "engine/JsonSettingsFormat.h"
#include "engine/SettingsValueRules.h"
#include "engine/base/AppLogger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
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
    using namespace SettingsValueRules;
    const auto storedBool = [&](const QString& key) { return asBool(store.value(key)); };
    const auto storedText = [&](const QString& key) { return asText(store.value(key)); };
    const auto storedTextArray = [&](const QString& key) { return asTextArray(store.value(key)); };
    m_includeCursor = storedBool(QStringLiteral("includeCursor")).value_or(false);
    m_duplicateTolerance = clampedTolerance(asInteger(store.value(QStringLiteral("duplicateTolerance"))).value_or(4));
    m_onboardingCompleted = storedBool(QStringLiteral("onboardingCompleted")).value_or(false);
    m_recordScreenEnabled = storedBool(QStringLiteral("recordScreenEnabled")).value_or(false);
    m_recordAudioEnabled = storedBool(QStringLiteral("recordAudioEnabled")).value_or(false);
    m_recordSystemAudio = storedBool(QStringLiteral("recordSystemAudio")).value_or(true);
    m_recordMicrophone = storedBool(QStringLiteral("recordMicrophone")).value_or(true);
    m_selectedMicrophoneDeviceUID = storedText(QStringLiteral("selectedMicrophoneDeviceUID"));
    m_transcriptionModel =
        transcriptionModelFromRawValue(storedText(QStringLiteral("transcriptionModel")).value_or(QString()))
            .value_or(TranscriptionModel::englishBase);
    m_recordOnBattery = storedBool(QStringLiteral("recordOnBattery")).value_or(false);
    m_notifyWhenCapturePausesOnBattery = storedBool(QStringLiteral("notifyWhenCapturePausesOnBattery")).value_or(false);
    m_excludePrivateBrowsing = storedBool(QStringLiteral("excludePrivateBrowsing")).value_or(true);
    m_excludePasswordManagers = storedBool(QStringLiteral("excludePasswordManagers")).value_or(true);
    const QStringList excluded =
        storedTextArray(QStringLiteral("blacklistedBundleIdentifiers")).value_or(QStringList());
    // The cleaned set is not written back: the file keeps the dropped identifiers until the
    // list next changes.
    m_blacklistedBundleIdentifiers = removeNonAppExclusions(QSet<QString>(excluded.begin(), excluded.end()));
    const std::optional<QString> retention = storedText(kRetentionPeriodKey);
    const std::optional<OstrelRetentionPeriod> period =
        retention ? retentionPeriodFromRawValue(*retention) : std::optional<OstrelRetentionPeriod>();
    m_retentionPeriod = period.value_or(OstrelRetentionPeriod::threeMonths);
    // A period the user wrote but that names none is not taken for the default: the default could
    // be shorter than what was meant, and retention would delete on it.
    m_retentionPeriodUnreadable = retention.has_value() && !period;
    for (const QString& held : storedTextArray(kHeldKey).value_or(QStringList()))
        m_heldUntilConfirmed.insert(held);
    if (const auto data = asData(store.value(QStringLiteral("timelineToggleShortcut")))) {
        try {
            m_timelineToggleShortcut = KeyboardShortcutBinding::fromJSON(*data);
        } catch (const KeyboardShortcutDecodingError&) {
            m_timelineToggleShortcut = KeyboardShortcutBinding::defaultBinding();
        }
    }
    m_requireBiometricUnlockForTimeline =
        storedBool(QStringLiteral("requireBiometricUnlockForTimeline")).value_or(false);
}

OstrelSettings::~OstrelSettings() = default;

QString OstrelSettings::standardSettingsPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QLatin1Char('/') +
           kBundleIdentifier + QLatin1Char('/') + kBundleIdentifier + QStringLiteral(".json");
}

std::unique_ptr<QSettings> OstrelSettings::openSettingsFile(const QString& path, EarlierHistory history,
                                                            std::optional<SettingsFileDamage>* damage) {
    const QString folder = QFileInfo(path).absolutePath();
    if (!QFileInfo::exists(folder))
        QDir().mkpath(folder);
    // Also a folder or a file that an older version, or another program, left open to others.
    restrictToOwner(folder);
    if (QFileInfo(path).isFile())
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return SettingsFile::open(path, history, damage);
}

std::unique_ptr<OstrelSettings> OstrelSettings::fromFile(const QString& path, EarlierHistory history, QObject* parent) {
    std::optional<SettingsFileDamage> damage;
    auto settings = std::make_unique<OstrelSettings>(openSettingsFile(path, history, &damage), parent);
    settings->m_recordScreenLost = damage && damage->lost.contains(QStringLiteral("recordScreenEnabled"));
    settings->m_fileDamage = std::move(damage);
    settings->writeAbsentSettings();
    return settings;
}

void OstrelSettings::writeAbsentSettings() {
    // A new install writes every setting at once: a set-up left unfinished is then known for what
    // it is at the next start, and a setting missing later was lost, not left at its default. The
    // same goes for a setting lost from a damaged file: it is written as it now stands, unless it
    // waits for the user (below).
    const std::pair<QString, QVariant> forms[] = {
        {QStringLiteral("includeCursor"), m_includeCursor},
        {QStringLiteral("duplicateTolerance"), m_duplicateTolerance},
        {QStringLiteral("onboardingCompleted"), m_onboardingCompleted},
        {QStringLiteral("recordScreenEnabled"), m_recordScreenEnabled},
        {QStringLiteral("recordAudioEnabled"), m_recordAudioEnabled},
        {QStringLiteral("recordSystemAudio"), m_recordSystemAudio},
        {QStringLiteral("recordMicrophone"), m_recordMicrophone},
        {QStringLiteral("transcriptionModel"), rawValue(m_transcriptionModel)},
        {QStringLiteral("recordOnBattery"), m_recordOnBattery},
        {QStringLiteral("notifyWhenCapturePausesOnBattery"), m_notifyWhenCapturePausesOnBattery},
        {QStringLiteral("excludePrivateBrowsing"), m_excludePrivateBrowsing},
        {QStringLiteral("excludePasswordManagers"), m_excludePasswordManagers},
        {kExclusionsKey, sortedByCodePoint(m_blacklistedBundleIdentifiers)},
        {kRetentionPeriodKey, rawValue(m_retentionPeriod)},
        {QStringLiteral("timelineToggleShortcut"), m_timelineToggleShortcut.toJSON()},
        {QStringLiteral("requireBiometricUnlockForTimeline"), m_requireBiometricUnlockForTimeline},
    };
    std::optional<QString> written;
    for (const auto& [key, value] : forms) {
        if (m_defaults->contains(key))
            continue;
        // A default the user never chose stays out of the file while the setting waits: a file
        // that holds it would be taken for the user's word once the hold itself is lost, and the
        // next start finds the setting missing again.
        if (m_heldUntilConfirmed.contains(key)) {
            m_markWithheld = true;
            continue;
        }
        m_defaults->setValue(key, value);
        written = written.value_or(key);
    }
    if (m_markWithheld) {
        if (m_defaults->contains(SettingsValueRules::everySettingWrittenKey())) {
            m_defaults->remove(SettingsValueRules::everySettingWrittenKey());
            written = written.value_or(SettingsValueRules::everySettingWrittenKey());
        }
    } else if (!m_defaults->contains(SettingsValueRules::everySettingWrittenKey())) {
        m_defaults->setValue(SettingsValueRules::everySettingWrittenKey(), true);
        written = written.value_or(SettingsValueRules::everySettingWrittenKey());
    }
    // A file already known not to take changes was reported with the damage.
    if (written && !(m_fileDamage && m_fileDamage->unsaved))
        save(*written);
}

void OstrelSettings::markIfComplete() {
    if (!m_markWithheld)
        return;
    for (const QString& key : m_heldUntilConfirmed)
        if (!m_defaults->contains(key))
            return;
    m_markWithheld = false;
    m_defaults->setValue(SettingsValueRules::everySettingWrittenKey(), true);
}

bool OstrelSettings::isRetentionHeld() const {
    return m_retentionPeriodUnreadable || m_heldUntilConfirmed.contains(kRetentionPeriodKey);
}

void OstrelSettings::holdRetention() {
    if (m_heldUntilConfirmed.contains(kRetentionPeriodKey))
        return;
    m_heldUntilConfirmed.insert(kRetentionPeriodKey);
    setHolds();
    save(kHeldKey);
    emit holdsChanged();
}

bool OstrelSettings::areExcludedApplicationsUnconfirmed() const {
    return m_heldUntilConfirmed.contains(kExclusionsKey);
}

bool OstrelSettings::releaseHold(const QString& key) {
    const bool wasUnreadable = key == kRetentionPeriodKey && m_retentionPeriodUnreadable;
    if (key == kRetentionPeriodKey)
        m_retentionPeriodUnreadable = false;
    if (!m_heldUntilConfirmed.remove(key) && !wasUnreadable)
        return false;
    setHolds();
    return true;
}

void OstrelSettings::setHolds() {
    if (m_heldUntilConfirmed.isEmpty())
        m_defaults->remove(kHeldKey);
    else
        m_defaults->setValue(kHeldKey, sortedByCodePoint(m_heldUntilConfirmed));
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
    return SettingsValueRules::asText(m_defaults->value(kSelectedTabKey)).value_or(QString());
}

void OstrelSettings::setSelectedSettingsTab(const QString& tab) {
    write(kSelectedTabKey, tab);
}

QString OstrelSettings::skippedUpdateVersion() const {
    return SettingsValueRules::asText(m_defaults->value(kSkippedUpdateKey)).value_or(QString());
}

void OstrelSettings::setSkippedUpdateVersion(const QString& version) {
    write(kSkippedUpdateKey, version);
}

void OstrelSettings::write(const QString& key, const QVariant& value) {
    m_defaults->setValue(key, value);
    save(key);
}

void OstrelSettings::remove(const QString& key) {
    m_defaults->remove(key);
    save(key);
}

void OstrelSettings::save(const QString& key) {
    // QSettings keeps the first error it met for good, so whether this change reached the file is
    // read from the file itself.
    m_defaults->sync();
    const QString path = m_defaults->fileName();
    if (QFileInfo(path).isFile())
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QVariant value = m_defaults->value(key);
    const std::optional<QSettings::SettingsMap> onDisk = JsonSettingsFormat::readFile(path);
    if (onDisk && (value.isValid() ? JsonSettingsFormat::holds(*onDisk, key, value) : !onDisk->contains(key))) {
        SettingsFile::keepLastGoodCopy(path);
        return;
    }
    SettingsSaveFailure failure{path, key,
                                SettingsFile::writeObstacle(path).value_or(QStringLiteral("writing the file failed"))};
    qCWarning(AppLogger::appLifecycle(), "Settings could not be saved to %s (%s): %s", qUtf8Printable(path),
              qUtf8Printable(key), qUtf8Printable(failure.reason));
    emit saveFailed(failure);
}

#define PASTFRAME_BOOL_SETTER(Setter, member, key, signal)                                                             \
    void OstrelSettings::Setter(bool value) {                                                                          \
        member = value;                                                                                                \
        write(QStringLiteral(key), value);                                                                             \
        emit signal();                                                                                                 \
    }

PASTFRAME_BOOL_SETTER(setIncludeCursor, m_includeCursor, "includeCursor", includeCursorChanged)
PASTFRAME_BOOL_SETTER(setOnboardingCompleted, m_onboardingCompleted, "onboardingCompleted", onboardingCompletedChanged)
PASTFRAME_BOOL_SETTER(setRecordAudioEnabled, m_recordAudioEnabled, "recordAudioEnabled", recordAudioEnabledChanged)
PASTFRAME_BOOL_SETTER(setRecordSystemAudio, m_recordSystemAudio, "recordSystemAudio", recordSystemAudioChanged)
PASTFRAME_BOOL_SETTER(setRecordMicrophone, m_recordMicrophone, "recordMicrophone", recordMicrophoneChanged)
PASTFRAME_BOOL_SETTER(setRecordOnBattery, m_recordOnBattery, "recordOnBattery", recordOnBatteryChanged)
PASTFRAME_BOOL_SETTER(setNotifyWhenCapturePausesOnBattery, m_notifyWhenCapturePausesOnBattery,
                      "notifyWhenCapturePausesOnBattery", notifyWhenCapturePausesOnBatteryChanged)
PASTFRAME_BOOL_SETTER(setExcludePrivateBrowsing, m_excludePrivateBrowsing, "excludePrivateBrowsing",
                      excludePrivateBrowsingChanged)

#undef PASTFRAME_BOOL_SETTER

void OstrelSettings::setRecordScreenEnabled(bool value) {
    m_recordScreenLost = false;
    m_recordScreenEnabled = value;
    write(QStringLiteral("recordScreenEnabled"), value);
    emit recordScreenEnabledChanged();
}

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
    m_defaults->setValue(kExclusionsKey, sortedByCodePoint(value));
    const bool released = releaseHold(kExclusionsKey);
    markIfComplete();
    save(kExclusionsKey);
    if (released)
        emit holdsChanged();
    emit blacklistedBundleIdentifiersChanged();
}

void OstrelSettings::setRetentionPeriod(OstrelRetentionPeriod value) {
    m_retentionPeriod = value;
    m_defaults->setValue(kRetentionPeriodKey, rawValue(value));
    const bool released = releaseHold(kRetentionPeriodKey);
    markIfComplete();
    save(kRetentionPeriodKey);
    if (released)
        emit holdsChanged();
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
