#pragma once

#include "app/OstrelSettingsEngine.h"
#include "settings/SettingsView.h"
#include "settings/TimelineShortcutState.h"
#include "speech/SpeechModelDownloader.h"
#include "speech/TranscriptionModelManager.h"
#include "tests/engine/EngineHarness.h"
#include "tests/speech/SpeechTestSupport.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTest>
#include <deque>

namespace pastframe::testing {

// An authentication prompt the test answers: each request waits until the test calls answer().
struct ScriptedAuthenticator {
    std::deque<std::pair<QString, std::function<void(bool)>>> pending;
    int requests = 0;

    std::function<void(const QString&, std::function<void(bool)>)> function() {
        return [this](const QString& reason, std::function<void(bool)> done) {
            ++requests;
            pending.emplace_back(reason, std::move(done));
        };
    }
    void answer(bool granted) {
        auto [reason, done] = std::move(pending.front());
        pending.pop_front();
        done(granted);
    }
};

// The notification service as the test scripts it.
struct ScriptedNotifications {
    bool requestGrants = true;
    PermissionGrantStatus statusAfterRefusal = PermissionGrantStatus::missing;
    bool settingsPageExists = true;
    int requests = 0;
    int settingsOpened = 0;

    NotificationPermission permission() {
        return {[this](std::function<void(bool)> done) {
                    ++requests;
                    done(requestGrants);
                },
                [this](std::function<void(PermissionGrantStatus)> done) { done(statusAfterRefusal); },
                [this] {
                    ++settingsOpened;
                    return settingsPageExists;
                }};
    }
};

// The engine over fakes, a speech-model manager over a temporary models folder, and everything
// else the settings window asks for, scripted.
struct SettingsFixture {
    EngineHarness engine;
    StorageFixture speech;
    QNetworkAccessManager network;
    QUrl hub = QUrl(QStringLiteral("http://127.0.0.1:9"));
    SpeechModelDownloader::ModelFileLookup files = &TranscriptionModelCatalogue::modelFileForVariant;
    std::unique_ptr<SpeechModelDownloader> downloader;
    std::unique_ptr<TranscriptionModelManager> manager;
    ScriptedAuthenticator authenticator;
    ScriptedNotifications notifications;
    std::vector<AudioInputDevice> devices;
    std::vector<AppExclusionEntry> applications;
    std::atomic<int> scans = 0;
    std::optional<QString> shortcutRefusal;
    std::vector<KeyboardShortcutBinding> appliedShortcuts;
    // Replaces the scripted hot-key registration (session tests use the real one).
    ShortcutRecorderView::Applier applyShortcut;
    // What the General tab reads of the hot key (session tests hand it the shell's).
    const TimelineShortcutState* shortcutState = nullptr;
    // Replaces the scripted application list (session tests scan the desktop).
    std::function<std::vector<AppExclusionEntry>()> scanApplications;
    TemporaryFolder home;
    std::unique_ptr<OstrelSettingsEngine> settingsEngine;

    ~SettingsFixture() { QApplication::closeAllWindows(); }

    // Builds the engine on first use, so a test can set the fakes up before.
    OstrelModel& model() {
        if (!engine.engine)
            engine.build();
        return *engine.engine;
    }

    // The engine as the settings window sees it.
    SettingsEngine& face() {
        if (!settingsEngine)
            settingsEngine = std::make_unique<OstrelSettingsEngine>(model());
        return *settingsEngine;
    }

    TranscriptionModelManager& models() {
        if (!manager) {
            downloader = std::make_unique<SpeechModelDownloader>(speech.storage, network, hub, files);
            manager = std::make_unique<TranscriptionModelManager>(TranscriptionModelSelection::of(*engine.settings),
                                                                  nullptr, speech.storage, *downloader);
        }
        return *manager;
    }

    QString autostartFolder() const { return home.filePath(QStringLiteral("autostart")); }

    SettingsDependencies dependencies() {
        return SettingsDependencies{face(),
                                    models(),
                                    LoginItem({autostartFolder(), QCoreApplication::applicationFilePath()}),
                                    [this] { return devices; },
                                    notifications.permission(),
                                    authenticator.function(),
                                    [this](const KeyboardShortcutBinding& binding) -> std::optional<QString> {
                                        appliedShortcuts.push_back(binding);
                                        return applyShortcut ? applyShortcut(binding) : shortcutRefusal;
                                    },
                                    shortcutState,
                                    [this] {
                                        ++scans;
                                        return scanApplications ? scanApplications() : applications;
                                    },
                                    [this] { return engine.clock->now(); }};
    }

    std::unique_ptr<SettingsView> makeView() { return std::make_unique<SettingsView>(dependencies()); }
};

// The open message box among the widget's children, if any.
inline QMessageBox* openMessageBox(QWidget* root) {
    for (QMessageBox* box : root->findChildren<QMessageBox*>())
        if (box->isVisible())
            return box;
    return nullptr;
}

inline void clickButton(QMessageBox* box, const QString& text) {
    for (QAbstractButton* button : box->buttons()) {
        if (button->text() == text) {
            button->click();
            return;
        }
    }
    ADD_FAILURE() << "no button " << text.toStdString();
}

} // namespace pastframe::testing
