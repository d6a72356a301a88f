#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

class QAction;
class QMenu;

namespace pastframe {

class AppUpdater;
class KeyInMemoryQuitQuestion;
class ShellEngine;

// The tray menu: the two recording switches, Settings..., the version, Check for Updates... and
// Quit. The switches always show the engine's state, so a start that fails leaves them off. While
// the history opens, a row above them says what it is doing (checking, updating, with progress).
// While the engine waits for the user's answer, Settings... opens on the tab where it is given, and
// so does a Record Screen that waits for it. While the history's key is held only in memory, Quit
// (and Ctrl+Q) first asks, since quitting then loses the history; Keep Running leaves all as it was.
class MenuBarContent final : public QObject {
    Q_OBJECT

public:
    // The tooltip of "Record Audio" while no speech model is installed.
    static inline const QString kNeedsSpeechModelHint =
        QStringLiteral("Audio recording needs a speech model. Download one in Settings, on the Audio tab.");
    // The update row of a build that has no update feed.
    static inline const QString kUpdatesNotSetUpTitle = QStringLiteral("Updates Not Set Up in This Build");

    struct Actions {
        std::function<void()> openOnboarding;
        std::function<void()> openSettings;
        std::function<void()> quit;
        // Shuts the engine down before `quit` (default: the engine's shutdown alone); the program
        // uses it to show that it is saving.
        std::function<void()> shutDown;
    };

    MenuBarContent(ShellEngine& engine, AppUpdater* updater, Actions actions, QObject* parent = nullptr);
    ~MenuBarContent() override;

    QMenu* menu() const { return m_menu.get(); }
    // The row that tells how the opening of the history goes; in the menu only until it is open.
    QAction* historyStatusRow() const { return m_historyStatus; }
    // Re-reads the engine's state and the enabled rules.
    void refresh();

    void setScreenRecording(bool isOn);
    void setAudioRecording(bool isOn);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void askBeforeQuitting();
    void quitNow();

    ShellEngine& m_engine;
    AppUpdater* m_updater;
    Actions m_actions;
    std::unique_ptr<QMenu> m_menu;
    QAction* m_historyStatus;
    QAction* m_recordScreen;
    QAction* m_recordAudio;
    QAction* m_checkForUpdates;
    QAction* m_quit;
    // Open while Quit waits for the user's answer.
    QPointer<KeyInMemoryQuitQuestion> m_quitQuestion;
};

} // namespace pastframe
