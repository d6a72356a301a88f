#pragma once

#include "engine/KeyboardShortcutBinding.h"
#include "engine/OstrelRetentionPeriod.h"
#include "engine/SettingsFile.h"
#include "engine/TranscriptionModel.h"

#include <QObject>
#include <QSet>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace pastframe {

// A change to a setting that the settings file did not take.
struct SettingsSaveFailure {
    QString path;
    // The setting's key.
    QString setting;
    // What stood in the way, in plain words.
    QString reason;
};

// The user's preferences for the whole application.
//
// Read once, when the object is made: a missing value or one of the wrong type gives the
// default, and nothing is written back. Every assignment is written through to the settings
// file at once, even when the value is unchanged, and every assignment emits the property's
// changed signal (observers re-read on each assignment, as the hot key's re-registration does).
// A change the file does not take still holds for this run, and saveFailed says so. Changes
// others make to the file later are not noticed. Lives on the GUI thread.
class OstrelSettings final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool includeCursor READ includeCursor WRITE setIncludeCursor NOTIFY includeCursorChanged)
    Q_PROPERTY(
        qint64 duplicateTolerance READ duplicateTolerance WRITE setDuplicateTolerance NOTIFY duplicateToleranceChanged)
    Q_PROPERTY(bool onboardingCompleted READ onboardingCompleted WRITE setOnboardingCompleted NOTIFY
                   onboardingCompletedChanged)
    Q_PROPERTY(bool recordScreenEnabled READ recordScreenEnabled WRITE setRecordScreenEnabled NOTIFY
                   recordScreenEnabledChanged)
    Q_PROPERTY(
        bool recordAudioEnabled READ recordAudioEnabled WRITE setRecordAudioEnabled NOTIFY recordAudioEnabledChanged)
    Q_PROPERTY(bool recordSystemAudio READ recordSystemAudio WRITE setRecordSystemAudio NOTIFY recordSystemAudioChanged)
    Q_PROPERTY(bool recordMicrophone READ recordMicrophone WRITE setRecordMicrophone NOTIFY recordMicrophoneChanged)
    Q_PROPERTY(std::optional<QString> selectedMicrophoneDeviceUID READ selectedMicrophoneDeviceUID WRITE
                   setSelectedMicrophoneDeviceUID NOTIFY selectedMicrophoneDeviceUIDChanged)
    Q_PROPERTY(pastframe::TranscriptionModel transcriptionModel READ transcriptionModel WRITE setTranscriptionModel
                   NOTIFY transcriptionModelChanged)
    Q_PROPERTY(bool recordOnBattery READ recordOnBattery WRITE setRecordOnBattery NOTIFY recordOnBatteryChanged)
    Q_PROPERTY(bool notifyWhenCapturePausesOnBattery READ notifyWhenCapturePausesOnBattery WRITE
                   setNotifyWhenCapturePausesOnBattery NOTIFY notifyWhenCapturePausesOnBatteryChanged)
    Q_PROPERTY(bool excludePrivateBrowsing READ excludePrivateBrowsing WRITE setExcludePrivateBrowsing NOTIFY
                   excludePrivateBrowsingChanged)
    Q_PROPERTY(bool excludePasswordManagers READ excludePasswordManagers WRITE setExcludePasswordManagers NOTIFY
                   excludePasswordManagersChanged)
    Q_PROPERTY(QSet<QString> blacklistedBundleIdentifiers READ blacklistedBundleIdentifiers WRITE
                   setBlacklistedBundleIdentifiers NOTIFY blacklistedBundleIdentifiersChanged)
    Q_PROPERTY(pastframe::OstrelRetentionPeriod retentionPeriod READ retentionPeriod WRITE setRetentionPeriod NOTIFY
                   retentionPeriodChanged)
    Q_PROPERTY(pastframe::KeyboardShortcutBinding timelineToggleShortcut READ timelineToggleShortcut WRITE
                   setTimelineToggleShortcut NOTIFY timelineToggleShortcutChanged)
    Q_PROPERTY(bool requireBiometricUnlockForTimeline READ requireBiometricUnlockForTimeline WRITE
                   setRequireBiometricUnlockForTimeline NOTIFY requireBiometricUnlockForTimelineChanged)

public:
    static constexpr qint64 kMinimumDuplicateTolerance = 0;
    static constexpr qint64 kMaximumDuplicateTolerance = 16;

    // Reads every preference from `defaults` once; the object keeps the store and writes to it.
    explicit OstrelSettings(std::unique_ptr<QSettings> defaults, QObject* parent = nullptr);
    ~OstrelSettings() override;

    // The user's settings file, $XDG_CONFIG_HOME/com.tovermil.Pastframe/com.tovermil.Pastframe.json.
    static QString standardSettingsPath();
    // The settings file at `path` in the typed JSON format, its folder made owner-only; a damaged
    // file is made good as far as it can be (SettingsFile::open), and retention or recording
    // waits where a setting it needs was lost (see isRetentionHeld,
    // areExcludedApplicationsUnconfirmed).
    static std::unique_ptr<QSettings> openSettingsFile(const QString& path,
                                                       EarlierHistory history = EarlierHistory::none,
                                                       std::optional<SettingsFileDamage>* damage = nullptr);
    // The settings of the file at `path`, saying what was wrong with it (fileDamage()); every
    // setting the program always keeps that the file lacks is written at once.
    static std::unique_ptr<OstrelSettings> fromFile(const QString& path, EarlierHistory history,
                                                    QObject* parent = nullptr);

    // What was wrong with the settings file when the program started, if anything.
    const std::optional<SettingsFileDamage>& fileDamage() const { return m_fileDamage; }

    // Deleting old history waits until the user chooses the retention period again: the period
    // was lost from a damaged file, names no period, or the clock cannot be trusted to measure
    // it. Choosing a period (setRetentionPeriod) ends the wait. Kept across restarts.
    bool isRetentionHeld() const;
    void holdRetention();
    // The list of excluded applications was lost with the file: screen recording waits until the
    // user sets the list again (setBlacklistedBundleIdentifiers). Kept across restarts.
    bool areExcludedApplicationsUnconfirmed() const;
    // Record Screen went with the settings file: it is off, although the user may well have had
    // it on, and screen recording stays off until they switch it on. Ends once it is switched.
    bool isRecordScreenLost() const { return m_recordScreenLost; }

    // Exclusion rules that need no instance; see ApplicationExclusions.
    static const QSet<QString>& builtInPasswordManagerBundleIdentifiers();
    static bool isAppBundleIdentifier(const QString& identifier);
    static QSet<QString> removeNonAppExclusions(const QSet<QString>& identifiers);

    // The user's exclusions, plus the built-in password managers while those are excluded.
    QSet<QString> effectiveExcludedBundleIdentifiers() const;
    // Adds an application to the user's exclusions; an identifier that names no application is
    // refused (and logged).
    void addExcludedBundleIdentifier(const QString& identifier);

    QSettings& defaults() const { return *m_defaults; }

    bool includeCursor() const { return m_includeCursor; }
    qint64 duplicateTolerance() const { return m_duplicateTolerance; }
    bool onboardingCompleted() const { return m_onboardingCompleted; }
    bool recordScreenEnabled() const { return m_recordScreenEnabled; }
    bool recordAudioEnabled() const { return m_recordAudioEnabled; }
    bool recordSystemAudio() const { return m_recordSystemAudio; }
    bool recordMicrophone() const { return m_recordMicrophone; }
    std::optional<QString> selectedMicrophoneDeviceUID() const { return m_selectedMicrophoneDeviceUID; }
    TranscriptionModel transcriptionModel() const { return m_transcriptionModel; }
    bool recordOnBattery() const { return m_recordOnBattery; }
    bool notifyWhenCapturePausesOnBattery() const { return m_notifyWhenCapturePausesOnBattery; }
    bool excludePrivateBrowsing() const { return m_excludePrivateBrowsing; }
    bool excludePasswordManagers() const { return m_excludePasswordManagers; }
    QSet<QString> blacklistedBundleIdentifiers() const { return m_blacklistedBundleIdentifiers; }
    OstrelRetentionPeriod retentionPeriod() const { return m_retentionPeriod; }
    KeyboardShortcutBinding timelineToggleShortcut() const { return m_timelineToggleShortcut; }
    bool requireBiometricUnlockForTimeline() const { return m_requireBiometricUnlockForTimeline; }

    void setIncludeCursor(bool value);
    // Clamped to 0...16.
    void setDuplicateTolerance(qint64 value);
    void setOnboardingCompleted(bool value);
    void setRecordScreenEnabled(bool value);
    void setRecordAudioEnabled(bool value);
    void setRecordSystemAudio(bool value);
    void setRecordMicrophone(bool value);
    // None removes the key.
    void setSelectedMicrophoneDeviceUID(const std::optional<QString>& value);
    void setTranscriptionModel(TranscriptionModel value);
    void setRecordOnBattery(bool value);
    void setNotifyWhenCapturePausesOnBattery(bool value);
    void setExcludePrivateBrowsing(bool value);
    void setExcludePasswordManagers(bool value);
    // Stored as an array sorted by code point.
    void setBlacklistedBundleIdentifiers(const QSet<QString>& value);
    void setRetentionPeriod(OstrelRetentionPeriod value);
    void setTimelineToggleShortcut(const KeyboardShortcutBinding& value);
    void setRequireBiometricUnlockForTimeline(bool value);

    // Two small choices of the windows, kept in this one file with the rest: the settings window's
    // tab, which the tray menu sets before it opens the window ("general", "storage", "audio" or
    // "privacy"; empty while none was chosen), and the update the user chose to skip. Read from the
    // store at each call; no signal.
    QString selectedSettingsTab() const;
    void setSelectedSettingsTab(const QString& tab);
    QString skippedUpdateVersion() const;
    void setSkippedUpdateVersion(const QString& version);

signals:
    void includeCursorChanged();
    void duplicateToleranceChanged();
    void onboardingCompletedChanged();
    void recordScreenEnabledChanged();
    void recordAudioEnabledChanged();
    void recordSystemAudioChanged();
    void recordMicrophoneChanged();
    void selectedMicrophoneDeviceUIDChanged();
    void transcriptionModelChanged();
    void recordOnBatteryChanged();
    void notifyWhenCapturePausesOnBatteryChanged();
    void excludePrivateBrowsingChanged();
    void excludePasswordManagersChanged();
    void blacklistedBundleIdentifiersChanged();
    void retentionPeriodChanged();
    void timelineToggleShortcutChanged();
    void requireBiometricUnlockForTimelineChanged();
    // A hold of retention or of recording began or ended.
    void holdsChanged();
    // The settings file did not take a change; the value still holds for this run.
    void saveFailed(const pastframe::SettingsSaveFailure& failure);

private:
    void write(const QString& key, const QVariant& value);
    void remove(const QString& key);
    // Writes what was set since the last save and checks that the file took `key`'s value.
    void save(const QString& key);
    // Writes each setting the program always keeps in the file and the file lacks, but one that
    // waits for the user; the file is marked as holding every setting only when it does.
    void writeAbsentSettings();
    // Marks the file once no setting that waits for the user is left out of it any more.
    void markIfComplete();
    // Changes the holds in the store; the caller saves.
    bool releaseHold(const QString& key);
    void setHolds();

    std::unique_ptr<QSettings> m_defaults;

    bool m_includeCursor = false;
    qint64 m_duplicateTolerance = 4;
    bool m_onboardingCompleted = false;
    bool m_recordScreenEnabled = false;
    bool m_recordAudioEnabled = false;
    bool m_recordSystemAudio = true;
    bool m_recordMicrophone = true;
    std::optional<QString> m_selectedMicrophoneDeviceUID;
    TranscriptionModel m_transcriptionModel = TranscriptionModel::englishBase;
    bool m_recordOnBattery = false;
    bool m_notifyWhenCapturePausesOnBattery = false;
    bool m_excludePrivateBrowsing = true;
    bool m_excludePasswordManagers = true;
    QSet<QString> m_blacklistedBundleIdentifiers;
    OstrelRetentionPeriod m_retentionPeriod = OstrelRetentionPeriod::threeMonths;
    KeyboardShortcutBinding m_timelineToggleShortcut = KeyboardShortcutBinding::defaultBinding();
    bool m_requireBiometricUnlockForTimeline = false;

    // Names of the settings that wait for the user's confirmation.
    QSet<QString> m_heldUntilConfirmed;
    // The stored retention period names no period; not written back, so it holds while it stays.
    bool m_retentionPeriodUnreadable = false;
    // The file lacks a setting that waits for the user, so it does not carry the mark.
    bool m_markWithheld = false;
    std::optional<SettingsFileDamage> m_fileDamage;
    bool m_recordScreenLost = false;
};

} // namespace pastframe
