#include "settings/AudioTab.h"

#include "settings/SettingsRadioButton.h"
#include "settings/TranscriptionModelRow.h"
#include "tests/settings/SettingsTestSupport.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

using namespace pastframe;
using namespace pastframe::testing;

namespace {

AudioInputDevice device(const QString& uid, const QString& name, bool isDefault = false, bool isBuiltIn = false) {
    return AudioInputDevice{0, uid, name, isDefault, isBuiltIn};
}

QStringList entries(const QComboBox* picker) {
    QStringList texts;
    for (int i = 0; i < picker->count(); ++i)
        texts << picker->itemText(i);
    return texts;
}

void installModel(SettingsFixture& f, TranscriptionModel model) {
    f.speech.install(variant(model), TranscriptionModelCatalogue::modelFile(model).fileName, ggmlBytes(64));
}

} // namespace

TEST(AudioTab, ThePickerShowsWhatCaptureWillRecord) {
    SettingsFixture f;
    f.devices = {device("alsa_input.usb", "USB Headset", true),
                 device("alsa_input.pci", "Built-in Audio", false, true)};
    auto view = f.makeView();
    view->selectTab(SettingsTab::audio);
    view->show();
    QComboBox* picker = view->audioTab().microphonePicker();
    // Nothing stored: capture takes the built-in microphone, and the picker says so.
    EXPECT_EQ(entries(picker), (QStringList{"System Default (Built-in Audio)", "USB Headset", "Built-in Audio"}));
    EXPECT_EQ(picker->currentIndex(), 0);
    EXPECT_FALSE(view->audioTab().noDevicesLabel()->isVisible());

    f.engine.settings->setSelectedMicrophoneDeviceUID(QStringLiteral("alsa_input.gone"));
    EXPECT_EQ(picker->currentText(), QStringLiteral("Unavailable Microphone"));

    f.devices.clear();
    view->audioTab().reloadInputDevices();
    EXPECT_EQ(entries(picker), QStringList{"Unavailable Microphone"});
    EXPECT_TRUE(view->audioTab().noDevicesLabel()->isVisible());
    f.engine.settings->setSelectedMicrophoneDeviceUID(std::nullopt);
    EXPECT_EQ(picker->count(), 0);
}

TEST(AudioTab, ChoosingAMicrophoneStoresItAndRestartsRunningCapture) {
    SettingsFixture f;
    f.devices = {device("mic.a", "Mic A", true), device("mic.b", "Mic B")};
    f.engine.settings->setRecordAudioEnabled(false);
    auto view = f.makeView();
    view->selectTab(SettingsTab::audio);
    view->show();
    AudioTab& tab = view->audioTab();

    // Capture off: only stored.
    tab.selectMicrophone(QStringLiteral("mic.b"));
    EXPECT_EQ(f.engine.settings->selectedMicrophoneDeviceUID(), QStringLiteral("mic.b"));
    EXPECT_EQ(f.engine.audio->starts, 0);
    EXPECT_EQ(tab.microphonePicker()->currentText(), QStringLiteral("Mic B"));

    ASSERT_TRUE(f.engine.engine->startAudioCapture());
    f.engine.settle();
    ASSERT_TRUE(pumpUntil([&] { return f.engine.engine->isAudioRunning(); }));
    const int starts = f.engine.audio->starts;
    emit tab.microphonePicker()->activated(0); // System Default
    f.engine.settle();
    EXPECT_EQ(f.engine.settings->selectedMicrophoneDeviceUID(), std::nullopt);
    EXPECT_EQ(f.engine.audio->stops, 1);
    ASSERT_TRUE(pumpUntil([&] { return f.engine.audio->starts == starts + 1; }));
    EXPECT_EQ(f.engine.audio->lastDevice, std::nullopt);
    EXPECT_TRUE(f.engine.settings->recordAudioEnabled());
}

TEST(AudioTab, ModelRowsFollowTheManagerAndTheOnlyModelCanBeChosenButNotRemoved) {
    SettingsFixture f;
    installModel(f, TranscriptionModel::multilingualSmall);
    f.engine.settings->setTranscriptionModel(TranscriptionModel::englishBase);
    auto view = f.makeView();
    view->selectTab(SettingsTab::audio);
    view->show();
    AudioTab& tab = view->audioTab();
    EXPECT_EQ(tab.downloadedModelCount(), 1);

    TranscriptionModelRow* small = tab.modelRow(TranscriptionModel::multilingualSmall);
    TranscriptionModelRow* english = tab.modelRow(TranscriptionModel::englishBase);
    EXPECT_TRUE(small->radio()->isEnabled());
    EXPECT_FALSE(small->removeButton()->isEnabled());
    EXPECT_FALSE(english->radio()->isEnabled());
    EXPECT_TRUE(english->downloadButton()->isVisible());

    // A click on a row that is not downloaded selects nothing; a downloaded one is selected.
    tab.selectTranscriptionModel(TranscriptionModel::englishBase);
    EXPECT_EQ(f.engine.settings->transcriptionModel(), TranscriptionModel::englishBase);
    QTest::mouseClick(small->radio(), Qt::LeftButton);
    EXPECT_EQ(f.engine.settings->transcriptionModel(), TranscriptionModel::multilingualSmall);
    EXPECT_TRUE(small->radio()->isChecked());
    EXPECT_FALSE(english->radio()->isChecked());

    installModel(f, TranscriptionModel::multilingualBase);
    installModel(f, TranscriptionModel::englishBase);
    tab.reloadInputDevices();
    emit f.models().changed();
    EXPECT_EQ(tab.downloadedModelCount(), 3);
    EXPECT_TRUE(small->removeButton()->isEnabled());
    // The English model is never removed here.
    EXPECT_FALSE(english->removeButton()->isEnabled());

    // Removing the selected model moves the selection to another downloaded one.
    tab.deleteTranscriptionModel(TranscriptionModel::multilingualSmall);
    EXPECT_FALSE(f.models().isModelDownloaded(TranscriptionModel::multilingualSmall));
    EXPECT_EQ(f.engine.settings->transcriptionModel(), TranscriptionModel::englishBase);
    EXPECT_TRUE(small->downloadButton()->isVisible());
}

TEST(AudioTab, RemovingTheModelInUseWithNoneLeftStopsAudioAndStoresItOff) {
    SettingsFixture f;
    installModel(f, TranscriptionModel::multilingualSmall);
    installModel(f, TranscriptionModel::multilingualBase);
    f.engine.settings->setTranscriptionModel(TranscriptionModel::multilingualSmall);
    f.engine.settings->setRecordAudioEnabled(true);
    auto view = f.makeView();
    f.engine.modelDownloaded = false; // what the engine will find after the removal
    view->audioTab().deleteTranscriptionModel(TranscriptionModel::multilingualSmall);
    EXPECT_FALSE(f.engine.settings->recordAudioEnabled());
}
