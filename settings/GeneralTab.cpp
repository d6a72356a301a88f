#include "settings/GeneralTab.h"

#include "engine/OstrelSettings.h"
#include "engine/base/AppLogger.h"
#include "settings/LoginItemSettings.h"
#include "settings/SettingsColumnRow.h"
#include "settings/SettingsText.h"
#include "settings/ShortcutRecorderView.h"
#include "settings/TimelineShortcutState.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>

namespace pastframe {

GeneralTab::GeneralTab(OstrelSettings& settings, LoginItemSettings& loginItem, NotificationPermission notifications,
                       ShortcutRecorderView::Applier applyShortcut, const TimelineShortcutState* shortcutState,
                       QWidget* parent)
    : SettingsColumnPage(parent), m_settings(settings), m_loginItem(loginItem),
      m_notifications(std::move(notifications)), m_shortcutState(shortcutState) {
    auto* startup = new SettingsColumnRow(QStringLiteral("Startup"), this);
    m_openOnLogin = new QCheckBox(QStringLiteral("Open on Login"), startup);
    startup->addContent(m_openOnLogin);
    m_loginMessage = SettingsText::help(QString(), startup);
    startup->addContent(m_loginMessage);
    addContent(startup);
    addContent(new SettingsColumnDivider(this));

    auto* recording = new SettingsColumnRow(QStringLiteral("Recording"), this);
    m_recordOnBattery = new QCheckBox(QStringLiteral("Record on Battery Power"), recording);
    m_notifyOnBattery = new QCheckBox(QStringLiteral("Notify When Recording Pauses on Battery"), recording);
    m_notificationMessage = SettingsText::help(QString(), recording);
    m_notificationMessage->hide();
    recording->addContent(m_recordOnBattery);
    recording->addContent(m_notifyOnBattery);
    recording->addContent(m_notificationMessage);
    addContent(recording);
    addContent(new SettingsColumnDivider(this));

    auto* shortcut = new SettingsColumnRow(QStringLiteral("Shortcut"), this);
    auto* line = new QWidget(shortcut);
    auto* lineLayout = new QHBoxLayout(line);
    lineLayout->setContentsMargins(0, 0, 0, 0);
    auto* caption = new QLabel(QStringLiteral("Toggle Timeline"), line);
    lineLayout->addWidget(caption, 0, Qt::AlignTop);
    m_recorder = new ShortcutRecorderView(settings.timelineToggleShortcut(), KeyboardShortcutBinding::defaultBinding(),
                                          std::move(applyShortcut), line);
    lineLayout->addWidget(m_recorder, 1);
    shortcut->addContent(line);
    m_shortcutProblem = SettingsText::help(QString(), shortcut);
    m_shortcutProblem->hide();
    shortcut->addContent(m_shortcutProblem);
    // The row's title and the caption read on the button's line, not above it: both are centred
    // on the button's height (a message may follow under the button).
    const int buttonHeight = m_recorder->recorderButton()->sizeHint().height();
    caption->setMinimumHeight(buttonHeight);
    caption->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    shortcut->setFirstLineHeight(buttonHeight);
    addContent(shortcut);

    connect(m_openOnLogin, &QCheckBox::clicked, this, [this](bool checked) {
        // The switch shows what the autostart entry says afterwards, not what was asked.
        m_loginItem.setOpenAtLogin(checked);
        renderLoginItem();
    });
    connect(&m_loginItem, &LoginItemSettings::changed, this, &GeneralTab::renderLoginItem);
    connect(m_recordOnBattery, &QCheckBox::clicked, &m_settings, &OstrelSettings::setRecordOnBattery);
    connect(m_notifyOnBattery, &QCheckBox::clicked, this, &GeneralTab::setNotifyWhenPausedOnBattery);
    connect(&m_settings, &OstrelSettings::recordOnBatteryChanged, this, [this] {
        const QSignalBlocker block(m_recordOnBattery);
        m_recordOnBattery->setChecked(m_settings.recordOnBattery());
    });
    connect(&m_settings, &OstrelSettings::notifyWhenCapturePausesOnBatteryChanged, this, [this] {
        const QSignalBlocker block(m_notifyOnBattery);
        m_notifyOnBattery->setChecked(m_settings.notifyWhenCapturePausesOnBattery());
    });
    connect(m_recorder, &ShortcutRecorderView::bindingChanged, &m_settings, &OstrelSettings::setTimelineToggleShortcut);
    connect(&m_settings, &OstrelSettings::timelineToggleShortcutChanged, this,
            [this] { m_recorder->setBinding(m_settings.timelineToggleShortcut()); });

    if (m_shortcutState)
        connect(m_shortcutState, &TimelineShortcutState::changed, this, &GeneralTab::renderShortcutProblem);

    m_recordOnBattery->setChecked(m_settings.recordOnBattery());
    m_notifyOnBattery->setChecked(m_settings.notifyWhenCapturePausesOnBattery());
    renderLoginItem();
    renderShortcutProblem();
}

void GeneralTab::renderShortcutProblem() {
    const std::optional<QString> problem = m_shortcutState ? m_shortcutState->problem() : std::nullopt;
    m_shortcutProblem->setText(problem.value_or(QString()));
    m_shortcutProblem->setVisible(problem.has_value());
}

void GeneralTab::renderLoginItem() {
    const QSignalBlocker block(m_openOnLogin);
    m_openOnLogin->setChecked(m_loginItem.isOpenAtLoginEnabled());
    if (const auto& error = m_loginItem.errorMessage()) {
        m_loginMessage->setText(*error);
        m_loginMessage->show();
    } else {
        m_loginMessage->hide();
    }
}

void GeneralTab::setNotifyWhenPausedOnBattery(bool isOn) {
    m_settings.setNotifyWhenCapturePausesOnBattery(isOn);
    m_notificationMessage->hide();
    if (!isOn || !m_notifications.request)
        return;
    qCInfo(AppLogger::notifications(), "Settings requested notification permission for battery pause alerts");
    // The answers may come after the window has gone; the settings object outlives it.
    QPointer<GeneralTab> self(this);
    OstrelSettings* settings = &m_settings;
    NotificationPermission notifications = m_notifications;
    m_notifications.request([self, settings, notifications](bool granted) {
        if (granted) {
            if (self)
                self->m_notificationStatus = PermissionGrantStatus::granted;
            return;
        }
        notifications.status([self, settings, notifications](PermissionGrantStatus status) {
            if (self)
                self->m_notificationStatus = status;
            if (status != PermissionGrantStatus::missing)
                return;
            settings->setNotifyWhenCapturePausesOnBattery(false);
            qCInfo(AppLogger::notifications(),
                   "Disabled battery pause notifications because notification permission is missing");
            const bool opened = notifications.openSettings && notifications.openSettings();
            if (!opened && self) {
                self->m_notificationMessage->setText(
                    QStringLiteral("No notification service answers on this desktop. Start one (for example the "
                                   "desktop's notification daemon), then switch this on again."));
                self->m_notificationMessage->show();
            }
        });
    });
}

} // namespace pastframe
