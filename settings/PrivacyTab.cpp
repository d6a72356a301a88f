#include "settings/PrivacyTab.h"

#include "engine/WorkerJob.h"

#include "engine/ApplicationExclusions.h"
#include "engine/OstrelSettings.h"
#include "engine/base/AppLogger.h"
#include "engine/base/Error.h"
#include "settings/ExcludedAppRow.h"
#include "settings/SettingsColumnRow.h"
#include "settings/SettingsTableBox.h"
#include "settings/SettingsTableRow.h"
#include "settings/SettingsText.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>

namespace pastframe {

namespace {
constexpr int kAppRowHeight = 44;
constexpr int kVisibleAppRows = 6;
constexpr int kHeadingPadding = 8;
constexpr int kHeadingExtraBottom = 14;
QString lookingForApplications() {
    return QStringLiteral("Looking for applications\u2026");
}
} // namespace

PrivacyTab::PrivacyTab(OstrelSettings& settings, Authenticator authenticate, ApplicationScan scanApplications,
                       QWidget* parent)
    : SettingsColumnPage(parent), m_settings(settings), m_authenticate(std::move(authenticate)),
      m_scanApplications(std::move(scanApplications)) {
    auto* timeline = new SettingsColumnRow(QStringLiteral("Timeline"), this);
    m_lock = new QCheckBox(QStringLiteral("Require Password to View Timeline"), timeline);
    timeline->addContent(m_lock);
    addContent(timeline);
    addContent(new SettingsColumnDivider(this));

    auto* browsing = new SettingsColumnRow(QStringLiteral("Browsing"), this);
    m_privateBrowsing = new QCheckBox(QStringLiteral("Skip Private Browsing Windows"), browsing);
    browsing->addContent(m_privateBrowsing);
    addContent(browsing);
    addContent(new SettingsColumnDivider(this));

    auto* passwords = new SettingsColumnRow(QStringLiteral("Passwords"), this);
    m_passwordManagers = new QCheckBox(QStringLiteral("Block Password Managers"), passwords);
    passwords->addContent(m_passwordManagers);
    addContent(passwords);
    addContent(new SettingsColumnDivider(this));

    auto* heading = new QLabel(QStringLiteral("Apps Excluded from Capture:"), this);
    heading->setContentsMargins(0, kHeadingPadding, 0, kHeadingPadding + kHeadingExtraBottom);
    addContent(heading);
    m_exclusionsWaiting = new QWidget(this);
    auto* waitingLayout = new QHBoxLayout(m_exclusionsWaiting);
    waitingLayout->setContentsMargins(0, 0, 0, kHeadingPadding);
    waitingLayout->addWidget(
        SettingsText::primaryHelp(QStringLiteral("Recording waits until you check this list: tick the applications "
                                                 "to leave out, or keep the list as it is."),
                                  m_exclusionsWaiting),
        1);
    m_keepExclusions = new QPushButton(QStringLiteral("Keep This List"), m_exclusionsWaiting);
    waitingLayout->addWidget(m_keepExclusions, 0, Qt::AlignTop);
    addContent(m_exclusionsWaiting);
    m_table = new SettingsTableBox(kAppRowHeight, kVisibleAppRows, this);
    addContent(m_table);
    m_loading = SettingsText::help(lookingForApplications(), this);
    m_loading->setContentsMargins(0, kHeadingPadding, 0, 0);
    m_loading->hide();
    addContent(m_loading);

    connect(m_lock, &QCheckBox::clicked, this, &PrivacyTab::requestTimelineLockChange);
    connect(m_privateBrowsing, &QCheckBox::clicked, &m_settings, &OstrelSettings::setExcludePrivateBrowsing);
    connect(m_passwordManagers, &QCheckBox::clicked, &m_settings, &OstrelSettings::setExcludePasswordManagers);
    for (auto signal :
         {&OstrelSettings::requireBiometricUnlockForTimelineChanged, &OstrelSettings::excludePrivateBrowsingChanged,
          &OstrelSettings::excludePasswordManagersChanged})
        connect(&m_settings, signal, this, &PrivacyTab::renderSwitches);
    connect(&m_settings, &OstrelSettings::excludePasswordManagersChanged, this, &PrivacyTab::refreshRowStates);
    connect(&m_settings, &OstrelSettings::blacklistedBundleIdentifiersChanged, this, &PrivacyTab::refreshRowStates);
    // Setting the list, even to what it holds, is the user's word that it is right.
    connect(m_keepExclusions, &QPushButton::clicked, this,
            [this] { m_settings.setBlacklistedBundleIdentifiers(m_settings.blacklistedBundleIdentifiers()); });
    connect(&m_settings, &OstrelSettings::holdsChanged, this, &PrivacyTab::renderExclusionsWaiting);
    m_scan.setMaxThreadCount(1);
    renderSwitches();
    renderExclusionsWaiting();
}

PrivacyTab::~PrivacyTab() = default;

void PrivacyTab::showEvent(QShowEvent* event) {
    SettingsColumnPage::showEvent(event);
    if (m_entries)
        renderApplications(); // excluded applications move to the top each time the tab opens
    loadAppExclusionChoices();
}

void PrivacyTab::renderSwitches() {
    const QSignalBlocker lock(m_lock);
    const QSignalBlocker browsing(m_privateBrowsing);
    const QSignalBlocker passwords(m_passwordManagers);
    m_lock->setChecked(m_settings.requireBiometricUnlockForTimeline());
    m_lock->setEnabled(!m_isAuthenticating);
    m_privateBrowsing->setChecked(m_settings.excludePrivateBrowsing());
    m_passwordManagers->setChecked(m_settings.excludePasswordManagers());
}

void PrivacyTab::renderExclusionsWaiting() {
    m_exclusionsWaiting->setVisible(m_settings.areExcludedApplicationsUnconfirmed());
}

void PrivacyTab::requestTimelineLockChange(bool isOn) {
    // The switch keeps showing the stored value while the prompt is open.
    renderSwitches();
    if (m_isAuthenticating)
        return;
    qCInfo(AppLogger::privacy(), "Timeline lock change requested; prompting for authentication");
    if (!m_authenticate) {
        qCWarning(AppLogger::privacy(), "No authentication available; keeping timeline lock unchanged");
        return;
    }
    m_isAuthenticating = true;
    renderSwitches();
    const QString reason =
        isOn ? QStringLiteral("turn on the timeline lock") : QStringLiteral("turn off the timeline lock");
    QPointer<PrivacyTab> self(this);
    OstrelSettings* settings = &m_settings;
    m_authenticate(reason, [self, settings, isOn](bool granted) {
        if (granted) {
            qCInfo(AppLogger::privacy(), "Authentication granted; updating timeline lock");
            settings->setRequireBiometricUnlockForTimeline(isOn);
        } else {
            qCInfo(AppLogger::privacy(), "Authentication denied; keeping timeline lock unchanged");
        }
        if (!self)
            return;
        self->m_isAuthenticating = false;
        self->renderSwitches();
        emit self->timelineLockPromptFinished(granted);
    });
}

void PrivacyTab::loadAppExclusionChoices() {
    if (m_entries) {
        qCInfo(AppLogger::privacy(), "Using cached app exclusion choices: %lld", qint64(m_entries->size()));
        return;
    }
    if (m_scanning || !m_scanApplications)
        return;
    qCInfo(AppLogger::privacy(), "Loading app exclusion choices off the main thread");
    m_scanning = true;
    m_loading->setText(lookingForApplications());
    m_loading->show();
    runWorkerJob<std::vector<AppExclusionEntry>>(
        m_scan, this, m_scanApplications, [this](WorkOutcome<std::vector<AppExclusionEntry>> outcome) {
            m_scanning = false;
            if (outcome.error) {
                // Nothing is cached: the next opening of the tab scans again.
                qCCritical(AppLogger::privacy(), "Listing the applications for the exclusion list failed: %s",
                           qUtf8Printable(describeException(outcome.error)));
                m_loading->setText(QStringLiteral("The applications could not be listed."));
                return;
            }
            m_entries = std::move(*outcome.value);
            qCInfo(AppLogger::privacy(), "Loaded %lld app exclusion choices", qint64(m_entries->size()));
            m_loading->hide();
            renderApplications();
            emit applicationsLoaded();
        });
}

bool PrivacyTab::isAppExcluded(const QString& bundleID) const {
    // As capture matches windows: "chromium" stored while Chromium was not running excludes the
    // row its running windows name "Chromium".
    return ApplicationExclusions::ExcludedApplications(m_settings.effectiveExcludedBundleIdentifiers())
        .excludes(bundleID);
}

bool PrivacyTab::isLocked(const QString& bundleID) const {
    // A row the built-in list excludes, in whatever letter case its .desktop file or its windows
    // spell the application ("keepassxc" from KeePassXC's StartupWMClass), cannot be unticked.
    return m_settings.excludePasswordManagers() &&
           ApplicationExclusions::ExcludedApplications(OstrelSettings::builtInPasswordManagerBundleIdentifiers())
               .excludes(bundleID);
}

void PrivacyTab::setAppExcluded(bool excluded, const QString& bundleID) {
    if (isLocked(bundleID)) {
        refreshRowStates();
        return;
    }
    if (excluded) {
        m_settings.addExcludedBundleIdentifier(bundleID);
    } else {
        // Every spelling the row stands for, or the row stays excluded.
        QSet<QString> identifiers = m_settings.blacklistedBundleIdentifiers();
        const ApplicationExclusions::ExcludedApplications unticked({bundleID});
        identifiers.removeIf([&](const QString& identifier) { return unticked.excludes(identifier); });
        m_settings.setBlacklistedBundleIdentifiers(identifiers);
    }
    refreshRowStates();
}

void PrivacyTab::renderApplications() {
    m_table->clearRows();
    if (!m_entries)
        return;
    // Sorted when the list arrives and when the tab opens, not on every tick: a row must not move
    // (or be rebuilt) under the pointer of the user ticking it.
    std::vector<AppExclusionEntry> shown = *m_entries;
    AppExclusionEntries::sortForDisplay(shown, m_settings.effectiveExcludedBundleIdentifiers());
    for (size_t i = 0; i < shown.size(); ++i) {
        const QString bundleID = shown[i].bundleID;
        auto* content =
            new ExcludedAppRow(shown[i], [this, bundleID](bool excluded) { setAppExcluded(excluded, bundleID); });
        m_table->addRow(new SettingsTableRow(kAppRowHeight, SettingsTableColors::stripeAt(int(i)),
                                             SettingsTableColors::Selection::unselected, content));
    }
    refreshRowStates();
    m_table->scrollArea()->verticalScrollBar()->setValue(0);
}

std::vector<ExcludedAppRow*> PrivacyTab::rows() const {
    std::vector<ExcludedAppRow*> result;
    for (int i = 0; i < m_table->rowCount(); ++i)
        if (auto* row = qobject_cast<SettingsTableRow*>(m_table->rowAt(i)))
            result.push_back(static_cast<ExcludedAppRow*>(row->content()));
    return result;
}

void PrivacyTab::refreshRowStates() {
    const ApplicationExclusions::ExcludedApplications excluded(m_settings.effectiveExcludedBundleIdentifiers());
    for (ExcludedAppRow* row : rows()) {
        const QString& id = row->entry().bundleID;
        row->setState({.isExcluded = excluded.excludes(id), .isLocked = isLocked(id)});
    }
}

} // namespace pastframe
