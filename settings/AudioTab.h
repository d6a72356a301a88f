#pragma once

#include "capture/pulse/AudioInputDevice.h"
#include "engine/TranscriptionModel.h"
#include "settings/SettingsColumnPage.h"

#include <array>
#include <functional>
#include <optional>
#include <vector>

class QComboBox;
class QLabel;

namespace pastframe {

class SettingsEngine;
class SettingsTableBox;
class TranscriptionModelManager;
class TranscriptionModelRow;

// The microphone and the speech models. The picker shows what capture records: "System Default"
// (naming the device it stands for) while no choice is stored, else the stored device, or
// "Unavailable Microphone" when that one is gone. A new choice restarts running audio capture.
class AudioTab : public SettingsColumnPage {
    Q_OBJECT

public:
    AudioTab(SettingsEngine& engine, TranscriptionModelManager& whisperManager,
             std::function<std::vector<AudioInputDevice>()> inputDevices, QWidget* parent = nullptr);

    void reloadInputDevices();
    const std::vector<AudioInputDevice>& audioInputDevices() const { return m_devices; }
    // Stores the choice (none: the system default) and restarts running capture.
    void selectMicrophone(const std::optional<QString>& uid);
    void selectTranscriptionModel(TranscriptionModel model);
    void deleteTranscriptionModel(TranscriptionModel model);
    // Downloaded models, not counting the one being downloaded.
    int downloadedModelCount() const;

    QComboBox* microphonePicker() const { return m_microphone; }
    QLabel* noDevicesLabel() const { return m_noDevices; }
    TranscriptionModelRow* modelRow(TranscriptionModel model) const;
    SettingsTableBox* modelTable() const { return m_table; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void renderMicrophones();
    void renderModels();
    void restartAudioAfterMicrophoneChange();

    SettingsEngine& m_engine;
    TranscriptionModelManager& m_manager;
    std::function<std::vector<AudioInputDevice>()> m_inputDevices;
    std::vector<AudioInputDevice> m_devices;
    QComboBox* m_microphone;
    QLabel* m_noDevices;
    SettingsTableBox* m_table;
    std::array<TranscriptionModelRow*, kAllTranscriptionModels.size()> m_rows{};
};

} // namespace pastframe
