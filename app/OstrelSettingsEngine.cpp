#include "app/OstrelSettingsEngine.h"

#include "engine/OstrelModel.h"

namespace pastframe {

OstrelSettingsEngine::OstrelSettingsEngine(OstrelModel& model, QObject* parent)
    : SettingsEngine(parent), m_model(model) {
    connect(&model, &OstrelModel::storageUsageChanged, this, &SettingsEngine::storageUsageChanged);
}

OstrelSettings& OstrelSettingsEngine::settings() {
    return m_model.settings();
}

bool OstrelSettingsEngine::isAudioRunning() const {
    return m_model.isAudioRunning();
}

bool OstrelSettingsEngine::isSelectedTranscriptionModelInstalled() const {
    return m_model.isSelectedTranscriptionModelInstalled();
}

bool OstrelSettingsEngine::startAudioCapture() {
    return m_model.startAudioCapture();
}

void OstrelSettingsEngine::stopAudioCapture(RecordingPreference preference) {
    m_model.stopAudioCapture(preference == RecordingPreference::turnedOff
                                 ? OstrelModel::RecordingPreference::turnedOff
                                 : OstrelModel::RecordingPreference::unchanged);
}

StorageUsage OstrelSettingsEngine::storageUsage() const {
    return m_model.storageUsage();
}

void OstrelSettingsEngine::refreshStorageUsageReporting(ErrorHandler done) {
    m_model.refreshStorageUsageReporting(std::move(done));
}

void OstrelSettingsEngine::enforceRetentionPolicyInBackground(Date now, ErrorHandler done) {
    m_model.enforceRetentionPolicyInBackground(now, std::move(done));
}

void OstrelSettingsEngine::clearLocalHistory(ErrorHandler done) {
    m_model.clearLocalHistory(std::move(done));
}

} // namespace pastframe
