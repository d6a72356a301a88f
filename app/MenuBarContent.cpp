#include "app/MenuBarContent.h"

#include "app/AppUpdater.h"
#include "app/KeyInMemoryQuitQuestion.h"
#include "app/ShellEngine.h"
#include "app/WindowPresenter.h"
#include "engine/base/AppInfo.h"
#include "engine/base/AppLogger.h"

#include <QIcon>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>

namespace pastframe {

MenuBarContent::MenuBarContent(ShellEngine& engine, AppUpdater* updater, Actions actions, QObject* parent)
    : QObject(parent), m_engine(engine), m_updater(updater), m_actions(std::move(actions)),
      m_menu(std::make_unique<QMenu>()) {
    // In the menu only while there is something to say.
    m_historyStatus = new QAction(this);
    m_historyStatus->setEnabled(false);
    m_recordScreen = m_menu->addAction(QIcon::fromTheme(QStringLiteral("video-display")), tr("Record Screen"));
    m_recordScreen->setCheckable(true);
    connect(m_recordScreen, &QAction::triggered, this, &MenuBarContent::setScreenRecording);
    m_recordAudio = m_menu->addAction(QIcon::fromTheme(QStringLiteral("audio-input-microphone")), tr("Record Audio"));
    m_recordAudio->setCheckable(true);
    connect(m_recordAudio, &QAction::triggered, this, &MenuBarContent::setAudioRecording);
    m_menu->addSeparator();
    QAction* settings = m_menu->addAction(QIcon::fromTheme(QStringLiteral("preferences-system")), tr("Settings..."));
    // While the engine waits for an answer, Settings opens where it is given.
    connect(settings, &QAction::triggered, this, [this] {
        const QList<AwaitedAnswer> awaited = m_engine.awaitedAnswers();
        if (!awaited.isEmpty())
            m_engine.selectSettingsTab(AwaitedAnswers::settingsTab(awaited.first()));
        m_actions.openSettings();
    });
    m_menu->addSeparator();
    QAction* versionRow = m_menu->addAction(AppInfo::shortVersion());
    versionRow->setEnabled(false);
    m_checkForUpdates = m_menu->addAction(QIcon::fromTheme(QStringLiteral("view-refresh")), tr("Check for Updates..."));
    connect(m_checkForUpdates, &QAction::triggered, this, [this] {
        qCInfo(AppLogger::appLifecycle, "Check for Updates chosen from the tray menu");
        if (m_updater)
            m_updater->checkForUpdates();
    });
    m_menu->addSeparator();
    QAction* quit = m_menu->addAction(QIcon::fromTheme(QStringLiteral("system-shutdown")),
                                      tr("Quit %1").arg(AppInfo::displayName()));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setShortcutContext(Qt::ApplicationShortcut);
    connect(quit, &QAction::triggered, this, [this] {
        qCInfo(AppLogger::appLifecycle, "Quit chosen from the menu");
        // A key held only in memory that opened a history deleted since loses nothing.
        if (losesRecording(m_engine.historyKeyAtQuit()))
            askBeforeQuitting();
        else
            quitNow();
    });
    m_quit = quit;
    // An open popup menu takes every key for its own navigation, so it hears Ctrl+Q itself.
    m_menu->installEventFilter(this);
    // The greyed-out rows say why in their tooltips.
    m_menu->setToolTipsVisible(true);

    connect(m_menu.get(), &QMenu::aboutToShow, this, &MenuBarContent::refresh);
    connect(&m_engine, &ShellEngine::captureStatusChanged, this, &MenuBarContent::refresh);
    connect(&m_engine, &ShellEngine::historyStatusChanged, this, &MenuBarContent::refresh);
    connect(&m_engine, &ShellEngine::awaitedAnswersChanged, this, &MenuBarContent::refresh);
    if (m_updater)
        connect(m_updater, &AppUpdater::canCheckForUpdatesChanged, this, &MenuBarContent::refresh);
    refresh();
}

MenuBarContent::~MenuBarContent() {
    delete m_quitQuestion.data();
}

void MenuBarContent::askBeforeQuitting() {
    if (m_quitQuestion) {
        WindowPresenter::presentQuestion(*m_quitQuestion);
        return;
    }
    qCWarning(AppLogger::appLifecycle, "The history's key is in no keyring; asking before quitting");
    m_quitQuestion = new KeyInMemoryQuitQuestion();
    m_quitQuestion->sayWhatQuittingLoses(m_engine.historyKeyAtQuit());
    connect(m_quitQuestion, &QMessageBox::finished, this, [this, question = m_quitQuestion.data()] {
        if (question->quitChosen()) {
            qCWarning(AppLogger::appLifecycle, "Quitting anyway while the history's key is in no keyring");
            quitNow();
        } else {
            qCInfo(AppLogger::appLifecycle, "Kept running while the history's key is in no keyring");
        }
    });
    WindowPresenter::presentQuestion(*m_quitQuestion);
}

void MenuBarContent::quitNow() {
    if (m_actions.shutDown)
        m_actions.shutDown();
    else
        m_engine.shutdown();
    if (m_actions.quit)
        m_actions.quit();
}

bool MenuBarContent::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_menu.get() && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Q && (key->modifiers() & Qt::ControlModifier)) {
            m_menu->close();
            m_quit->trigger();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

void MenuBarContent::refresh() {
    const QString status = m_engine.historyStatus();
    m_historyStatus->setText(status);
    const bool shown = m_menu->actions().contains(m_historyStatus);
    if (!status.isEmpty() && !shown)
        m_menu->insertAction(m_recordScreen, m_historyStatus);
    else if (status.isEmpty() && shown)
        m_menu->removeAction(m_historyStatus);
    m_recordScreen->setChecked(m_engine.isScreenRunning());
    m_recordScreen->setToolTip(m_engine.awaitedAnswers().contains(AwaitedAnswer::excludedApplications)
                                   ? AwaitedAnswers::waitingText(AwaitedAnswer::excludedApplications)
                                   : QString());
    m_recordAudio->setChecked(m_engine.isAudioRunning());
    const bool modelInstalled = m_engine.isSelectedTranscriptionModelInstalled();
    m_recordAudio->setEnabled(modelInstalled);
    m_recordAudio->setToolTip(modelInstalled ? QString() : kNeedsSpeechModelHint);
    if (m_updater && m_updater->isConfigured()) {
        m_checkForUpdates->setText(tr("Check for Updates..."));
        m_checkForUpdates->setEnabled(m_updater->canCheckForUpdates());
        m_checkForUpdates->setToolTip(QString());
    } else {
        // A build without an update feed says so where the user looks for updates.
        m_checkForUpdates->setText(kUpdatesNotSetUpTitle);
        m_checkForUpdates->setEnabled(false);
        m_checkForUpdates->setToolTip(m_updater ? m_updater->configurationError() : QString());
    }
}

void MenuBarContent::setScreenRecording(bool isOn) {
    qCInfo(AppLogger::appLifecycle, "Record Screen switched %s from the menu", isOn ? "on" : "off");
    if (!isOn) {
        m_engine.stopScreenCapture();
    } else if (!m_engine.startScreenCapture()) {
        // Set-up cannot give what recording waits for; the tab where the user answers can.
        if (m_engine.awaitedAnswers().contains(AwaitedAnswer::excludedApplications)) {
            m_engine.selectSettingsTab(AwaitedAnswers::settingsTab(AwaitedAnswer::excludedApplications));
            m_actions.openSettings();
        } else {
            m_actions.openOnboarding();
        }
    }
    refresh();
}

void MenuBarContent::setAudioRecording(bool isOn) {
    qCInfo(AppLogger::appLifecycle, "Record Audio switched %s from the menu", isOn ? "on" : "off");
    if (!isOn) {
        m_engine.stopAudioCapture();
    } else if (!m_engine.startAudioCapture()) {
        if (m_engine.isModelRequired()) {
            m_engine.selectSettingsTab(QStringLiteral("audio"));
            m_actions.openSettings();
        } else {
            m_actions.openOnboarding();
        }
    }
    refresh();
}

} // namespace pastframe
