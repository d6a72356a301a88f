#pragma once

#include "settings/SettingsEngine.h"

#include <QPointer>

namespace pastframe {

class OstrelModel;

// The settings window's view of the one recording engine.
class OstrelSettingsEngine final : public SettingsEngine {
    Q_OBJECT

public:
    explicit OstrelSettingsEngine(OstrelModel& model, QObject* parent = nullptr);

    OstrelSettings& settings() override;
    bool isAudioRunning() const override;
    bool isSelectedTranscriptionModelInstalled() const override;
    bool startAudioCapture() override;
    void stopAudioCapture(RecordingPreference preference) override;
    StorageUsage storageUsage() const override;
    void refreshStorageUsageReporting(ErrorHandler done) override;
    void enforceRetentionPolicyInBackground(Date now, ErrorHandler done) override;
    void clearLocalHistory(ErrorHandler done) override;

private:
    OstrelModel& m_model;
};

} // namespace pastframe
