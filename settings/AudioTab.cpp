#include "settings/AudioTab.h"

#include "engine/OstrelSettings.h"
#include "settings/SettingsColumnRow.h"
#include "settings/SettingsEngine.h"
#include "settings/SettingsTableBox.h"
#include "settings/SettingsTableRow.h"
#include "settings/SettingsText.h"
#include "settings/TranscriptionModelRow.h"
#include "speech/TranscriptionModelManager.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>

namespace pastframe {

namespace {
constexpr int kPickerWidth = 260;
constexpr int kModelRowHeight = 58;
constexpr int kVisibleModelRows = 5;
constexpr int kHeaderPadding = 8;
constexpr int kHeaderExtraBottom = 14;
} // namespace

AudioTab::AudioTab(SettingsEngine& engine, TranscriptionModelManager& whisperManager,
                   std::function<std::vector<AudioInputDevice>()> inputDevices, QWidget* parent)
    : SettingsColumnPage(parent), m_engine(engine), m_manager(whisperManager), m_inputDevices(std::move(inputDevices)) {
    auto* microphone = new SettingsColumnRow(QStringLiteral("Microphone"), this);
    m_microphone = new QComboBox(microphone);
    m_microphone->setAccessibleName(QStringLiteral("Microphone"));
    m_microphone->setFixedWidth(kPickerWidth);
    microphone->addContent(m_microphone);
    m_noDevices = new QLabel(QStringLiteral("No microphone input devices found."), microphone);
    m_noDevices->setForegroundRole(QPalette::PlaceholderText);
    QFont caption = m_noDevices->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    m_noDevices->setFont(caption);
    microphone->addContent(m_noDevices);
    microphone->addContent(SettingsText::help(QStringLiteral("The built-in microphone is recommended. Audio is "
                                                             "transcribed on-device for search; raw audio isn\u2019t "
                                                             "stored."),
                                              microphone));
    addContent(microphone);
    addContent(new SettingsColumnDivider(this));

    auto* header = new QWidget(this);
    auto* headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(0, kHeaderPadding, 0, kHeaderPadding + kHeaderExtraBottom);
    headerLayout->setSpacing(8);
    headerLayout->addWidget(new QLabel(QStringLiteral("Transcription:"), header), 0, Qt::AlignTop);
    headerLayout->addWidget(SettingsText::primaryHelp(QStringLiteral("Models run on-device and download once. Larger "
                                                                     "models cover more languages and improve "
                                                                     "accuracy, but use more space and run slower."),
                                                      header),
                            1, Qt::AlignTop);
    addContent(header);

    m_table = new SettingsTableBox(kModelRowHeight, kVisibleModelRows, this);
    for (size_t i = 0; i < kAllTranscriptionModels.size(); ++i) {
        const TranscriptionModel candidate = kAllTranscriptionModels[i];
        TranscriptionModelRow::Actions actions{[this, candidate] { m_manager.select(candidate); },
                                               [this, candidate] { m_manager.startDownload(candidate); },
                                               [this] { m_manager.cancelDownload(); },
                                               [this, candidate] { deleteTranscriptionModel(candidate); }};
        auto* content = new TranscriptionModelRow(candidate, std::move(actions));
        auto* row = new SettingsTableRow(kModelRowHeight, SettingsTableColors::stripeAt(int(i)),
                                         SettingsTableColors::Selection::unselected, content);
        row->setOnClick([this, candidate] { selectTranscriptionModel(candidate); });
        m_table->addRow(row);
        m_rows[i] = content;
    }
    addContent(m_table);

    OstrelSettings& settings = m_engine.settings();
    connect(m_microphone, &QComboBox::activated, this, [this](int index) {
        const QVariant uid = m_microphone->itemData(index);
        selectMicrophone(uid.isNull() ? std::nullopt : std::optional<QString>(uid.toString()));
    });
    connect(&settings, &OstrelSettings::selectedMicrophoneDeviceUIDChanged, this, &AudioTab::renderMicrophones);
    connect(&settings, &OstrelSettings::transcriptionModelChanged, this, &AudioTab::renderModels);
    connect(&m_manager, &TranscriptionModelManager::activeDownloadChanged, this, &AudioTab::renderModels);
    connect(&m_manager, &TranscriptionModelManager::changed, this, &AudioTab::renderModels);
    reloadInputDevices();
    renderModels();
}

void AudioTab::showEvent(QShowEvent* event) {
    SettingsColumnPage::showEvent(event);
    reloadInputDevices();
    renderModels();
}

void AudioTab::reloadInputDevices() {
    m_devices = m_inputDevices ? m_inputDevices() : std::vector<AudioInputDevice>{};
    renderMicrophones();
}

void AudioTab::renderMicrophones() {
    const QSignalBlocker block(m_microphone);
    m_microphone->clear();
    const std::optional<QString> stored = m_engine.settings().selectedMicrophoneDeviceUID();
    if (!m_devices.empty()) {
        // What capture records with no stored choice, named so the user sees which device that is.
        const auto fallback = AudioInputDevice::deviceToRecord(m_devices, std::nullopt);
        const QString label =
            fallback ? QStringLiteral("System Default (%1)").arg(fallback->name) : QStringLiteral("System Default");
        m_microphone->addItem(label, QVariant());
    }
    for (const AudioInputDevice& device : m_devices)
        m_microphone->addItem(device.name, device.uid);
    const bool storedIsListed =
        stored && std::any_of(m_devices.begin(), m_devices.end(), [&](const auto& d) { return d.uid == *stored; });
    if (stored && !storedIsListed)
        m_microphone->addItem(QStringLiteral("Unavailable Microphone"), *stored);
    int current = -1;
    for (int i = 0; i < m_microphone->count(); ++i) {
        const QVariant data = m_microphone->itemData(i);
        if ((stored && !data.isNull() && data.toString() == *stored) || (!stored && data.isNull())) {
            current = i;
            break;
        }
    }
    m_microphone->setCurrentIndex(current);
    m_noDevices->setVisible(m_devices.empty());
}

void AudioTab::selectMicrophone(const std::optional<QString>& uid) {
    if (uid == m_engine.settings().selectedMicrophoneDeviceUID())
        return;
    m_engine.settings().setSelectedMicrophoneDeviceUID(uid);
    restartAudioAfterMicrophoneChange();
}

void AudioTab::restartAudioAfterMicrophoneChange() {
    if (!m_engine.isAudioRunning())
        return;
    m_engine.stopAudioCapture(SettingsEngine::RecordingPreference::unchanged);
    m_engine.settings().setRecordAudioEnabled(true);
    m_engine.startAudioCapture();
}

int AudioTab::downloadedModelCount() const {
    const auto& active = m_manager.activeDownload();
    int count = 0;
    for (TranscriptionModel candidate : kAllTranscriptionModels) {
        if (active && active->model == candidate)
            continue;
        if (m_manager.isModelDownloaded(candidate))
            ++count;
    }
    return count;
}

void AudioTab::selectTranscriptionModel(TranscriptionModel model) {
    if (m_manager.isModelDownloaded(model))
        m_manager.select(model);
}

void AudioTab::deleteTranscriptionModel(TranscriptionModel model) {
    m_manager.deleteModel(model);
    if (!m_engine.isSelectedTranscriptionModelInstalled())
        m_engine.stopAudioCapture(SettingsEngine::RecordingPreference::turnedOff);
    renderModels();
}

TranscriptionModelRow* AudioTab::modelRow(TranscriptionModel model) const {
    for (TranscriptionModelRow* row : m_rows)
        if (row && row->model() == model)
            return row;
    return nullptr;
}

void AudioTab::renderModels() {
    const int downloaded = downloadedModelCount();
    const auto& active = m_manager.activeDownload();
    const TranscriptionModel selected = m_engine.settings().transcriptionModel();
    for (TranscriptionModelRow* row : m_rows) {
        TranscriptionModelRow::State state;
        state.isSelected = row->model() == selected;
        if (active && active->model == row->model())
            state.download = active->state;
        state.isDownloaded = m_manager.isModelDownloaded(row->model());
        state.canDelete = row->model() != TranscriptionModel::englishBase && downloaded >= 2;
        row->setState(state);
    }
}

} // namespace pastframe
