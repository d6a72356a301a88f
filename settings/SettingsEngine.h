#pragma once

#include "engine/StorageUsage.h"
#include "engine/base/Date.h"

#include <QObject>
#include <QString>
#include <functional>
#include <optional>

namespace pastframe {

class OstrelSettings;

// What the settings window asks of the recording engine: the settings its controls edit in
// place, audio capture around a change of microphone or speech model, the storage figures, and
// the retention pass and deletion of the history. The application shell hands in the engine's
// adapter; tests hand in the same adapter over an engine of fakes.
class SettingsEngine : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    virtual OstrelSettings& settings() = 0;

    virtual bool isAudioRunning() const = 0;
    virtual bool isSelectedTranscriptionModelInstalled() const = 0;
    virtual bool startAudioCapture() = 0;
    // Whether a stop also turns audio recording off in the settings (the user's own stop).
    enum class RecordingPreference { unchanged, turnedOff };
    virtual void stopAudioCapture(RecordingPreference preference) = 0;

    virtual StorageUsage storageUsage() const = 0;
    // Reads the usage off the GUI thread and publishes it; `done` gets why it could not be read,
    // or nothing, on the GUI thread.
    using ErrorHandler = std::function<void(const std::optional<QString>& error)>;
    virtual void refreshStorageUsageReporting(ErrorHandler done) = 0;
    // Removes what the retention period no longer keeps, the store's work on its own worker;
    // `done` runs on the GUI thread with the failure's description, or none.
    virtual void enforceRetentionPolicyInBackground(Date now, ErrorHandler done = {}) = 0;
    // Deletes the whole history on the store's worker; `done` runs on the GUI thread with the
    // failure's description when the store refused (the history then stays), or none.
    virtual void clearLocalHistory(ErrorHandler done) = 0;

signals:
    void storageUsageChanged();
};

} // namespace pastframe
