#include "settings/StorageTab.h"

#include "engine/OstrelSettings.h"
#include "engine/base/AppLogger.h"
#include "settings/LoadingButton.h"
#include "settings/SettingsColumnRow.h"
#include "settings/SettingsEngine.h"
#include "settings/SettingsText.h"

#include <QComboBox>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>

namespace pastframe {

namespace {
constexpr int kPickerWidth = 220;

int indexOf(OstrelRetentionPeriod period) {
    for (int i = 0; i < int(kAllRetentionPeriods.size()); ++i)
        if (kAllRetentionPeriods[size_t(i)] == period)
            return i;
    return 0;
}
} // namespace

QString StorageTab::label(OstrelRetentionPeriod period) {
    switch (period) {
    case OstrelRetentionPeriod::oneWeek:
        return QStringLiteral("1 Week");
    case OstrelRetentionPeriod::oneMonth:
        return QStringLiteral("1 Month");
    case OstrelRetentionPeriod::threeMonths:
        return QStringLiteral("3 Months");
    case OstrelRetentionPeriod::sixMonths:
        return QStringLiteral("6 Months");
    case OstrelRetentionPeriod::oneYear:
        return QStringLiteral("1 Year");
    case OstrelRetentionPeriod::forever:
        return QStringLiteral("Forever");
    }
    return {};
}

QString StorageTab::formattedTotal(qint64 bytes) {
    if (bytes == 0)
        return QStringLiteral("Zero KB");
    return QLocale::system().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

StorageTab::StorageTab(SettingsEngine& engine, std::function<Date()> now, QWidget* parent)
    : SettingsColumnPage(parent), m_engine(engine), m_now(std::move(now)) {
    auto* disk = new SettingsColumnRow(QStringLiteral("Disk Space"), this);
    m_diskSpace = SettingsText::value(QString(), disk);
    disk->addContent(m_diskSpace);
    m_error = SettingsText::primaryHelp(QString(), disk);
    m_error->setStyleSheet(QStringLiteral("color: #d0342c;"));
    m_error->hide();
    disk->addContent(m_error);
    disk->addContent(SettingsText::help(
        QStringLiteral("Usage depends on your resolution, capture rate, hours recorded, and retention period."), disk));
    addContent(disk);
    addContent(new SettingsColumnDivider(this));

    auto* retention = new SettingsColumnRow(QStringLiteral("Retention"), this);
    m_retention = new QComboBox(retention);
    m_retention->setAccessibleName(QStringLiteral("Retention Period"));
    for (OstrelRetentionPeriod period : kAllRetentionPeriods)
        m_retention->addItem(label(period), rawValue(period));
    m_retention->setFixedWidth(kPickerWidth);
    retention->addContent(m_retention);
    m_retentionWaiting = SettingsText::help(QStringLiteral("Old history is not deleted until you choose how long to "
                                                           "keep it: pick a period, the one shown included."),
                                            retention);
    retention->addContent(m_retentionWaiting);
    retention->addContent(SettingsText::help(QStringLiteral("A shorter retention period frees up disk space, though it "
                                                            "also shortens how far back your history reaches."),
                                             retention));
    addContent(retention);
    addContent(new SettingsColumnDivider(this));

    auto* data = new SettingsColumnRow(QStringLiteral("Data"), this);
    m_delete = new LoadingButton(QStringLiteral("Delete All Data..."), data);
    data->addContent(m_delete);
    m_delete->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    data->addContent(SettingsText::help(QStringLiteral("Permanently deletes captured screen history, OCR text, audio "
                                                       "transcripts, and thumbnails from this computer."),
                                        data));
    addContent(data);

    connect(m_retention, &QComboBox::activated, this,
            [this](int index) { requestRetentionPeriod(kAllRetentionPeriods[size_t(index)]); });
    connect(&m_engine.settings(), &OstrelSettings::retentionPeriodChanged, this, &StorageTab::showRetentionInPicker);
    connect(&m_engine.settings(), &OstrelSettings::holdsChanged, this, &StorageTab::showRetentionInPicker);
    connect(&m_engine, &SettingsEngine::storageUsageChanged, this, &StorageTab::renderUsage);
    connect(m_delete, &QPushButton::clicked, this, &StorageTab::requestDeleteAllData);
    showRetentionInPicker();
    renderUsage();
}

void StorageTab::showEvent(QShowEvent* event) {
    SettingsColumnPage::showEvent(event);
    refreshUsage();
}

void StorageTab::showRetentionInPicker() {
    const QSignalBlocker block(m_retention);
    m_retention->setCurrentIndex(indexOf(m_engine.settings().retentionPeriod()));
    m_retentionWaiting->setVisible(m_engine.settings().isRetentionHeld());
}

void StorageTab::renderUsage() {
    if (m_loadingCount > 0) {
        m_diskSpace->setText(QStringLiteral("\u2013"));
        return;
    }
    const StorageUsage usage = m_engine.storageUsage();
    m_diskSpace->setText(formattedTotal(usage.metadataBytes + usage.thumbnailBytes + usage.videoBytes +
                                        usage.otherBytes + usage.setAsideBytes));
}

void StorageTab::showError(const QString& text) {
    m_error->setText(text);
    m_error->show();
}

void StorageTab::refreshUsage() {
    ++m_loadingCount;
    renderUsage();
    QPointer<StorageTab> self(this);
    m_engine.refreshStorageUsageReporting([self](const std::optional<QString>& error) {
        if (!self)
            return;
        self->m_loadingCount = std::max(0, self->m_loadingCount - 1);
        if (error)
            self->showError(QStringLiteral("Could not read the disk usage: ") + *error);
        else if (!self->m_isDeleting)
            self->m_error->hide();
        self->renderUsage();
    });
}

void StorageTab::requestRetentionPeriod(OstrelRetentionPeriod period) {
    const OstrelRetentionPeriod current = m_engine.settings().retentionPeriod();
    // While deleting waits for the user, choosing the period shown is the confirmation.
    const bool held = m_engine.settings().isRetentionHeld();
    if (period == current && !held)
        return;
    if (indexOf(period) > indexOf(current) || (held && period == OstrelRetentionPeriod::forever)) {
        applyRetentionPeriod(period);
        return;
    }
    // History older than the new period is deleted for good: ask before anything goes.
    showRetentionInPicker();
    if (m_confirmation)
        return;
    m_confirmation = new DeletionConfirmation(
        QStringLiteral("Shorten Retention Period?"), QStringLiteral("Keep history for %1?").arg(label(period)),
        QStringLiteral("History older than %1 will be permanently deleted. This can\u2019t be undone.")
            .arg(label(period).toLower()),
        QStringLiteral("Delete Older History"), this);
    connect(m_confirmation, &QMessageBox::finished, this, [this, period] {
        const bool confirmed = m_confirmation->confirmed();
        m_confirmation = nullptr;
        if (confirmed)
            applyRetentionPeriod(period);
        else
            qCInfo(AppLogger::storage(), "Shorter retention period canceled from Storage settings");
    });
    m_confirmation->open();
}

void StorageTab::applyRetentionPeriod(OstrelRetentionPeriod period) {
    m_engine.settings().setRetentionPeriod(period);
    ++m_loadingCount;
    renderUsage();
    QPointer<StorageTab> self(this);
    m_engine.enforceRetentionPolicyInBackground(m_now(), [self](const std::optional<QString>& error) {
        if (!self)
            return;
        self->m_loadingCount = std::max(0, self->m_loadingCount - 1);
        if (error)
            self->showError(QStringLiteral("Could not remove older history: ") + *error);
        self->refreshUsage();
        emit self->storageWorkFinished();
    });
}

void StorageTab::requestDeleteAllData() {
    qCInfo(AppLogger::storage(), "Delete All Data requested from Storage settings");
    if (m_confirmation)
        return;
    m_confirmation = new DeletionConfirmation(
        QStringLiteral("Delete All Data?"), QStringLiteral("Delete All Data?"),
        QStringLiteral("This permanently deletes captured screen history, OCR text, audio transcripts, and thumbnails "
                       "from this computer. This can\u2019t be undone."),
        QStringLiteral("Delete All Data"), this);
    connect(m_confirmation, &QMessageBox::finished, this, [this] {
        const bool confirmed = m_confirmation->confirmed();
        m_confirmation = nullptr;
        if (confirmed)
            confirmDeleteAllData();
        else
            cancelDeleteAllData();
    });
    m_confirmation->open();
}

void StorageTab::confirmDeleteAllData() {
    qCInfo(AppLogger::storage(), "Delete All Data confirmed from Storage settings");
    m_isDeleting = true;
    m_delete->setLoading(true);
    m_error->hide();
    // The deletion starts at the confirmation itself, on the store's worker: a window closed or a
    // program quit a moment later must not leave the history there. The button shows its progress
    // for a short while however fast the deletion is.
    struct Pending {
        bool pauseOver = false;
        std::optional<std::optional<QString>> outcome;
    };
    auto pending = std::make_shared<Pending>();
    QPointer<StorageTab> self(this);
    const auto finishWhenBothDone = [self, pending] {
        if (self && pending->pauseOver && pending->outcome)
            self->finishDeleteAllData(*pending->outcome);
    };
    QTimer::singleShot(kDeletePauseMs, this, [pending, finishWhenBothDone] {
        pending->pauseOver = true;
        finishWhenBothDone();
    });
    m_engine.clearLocalHistory([pending, finishWhenBothDone](const std::optional<QString>& error) {
        pending->outcome = error;
        finishWhenBothDone();
    });
}

void StorageTab::finishDeleteAllData(const std::optional<QString>& error) {
    m_isDeleting = false;
    m_delete->setLoading(false);
    if (error)
        showError(QStringLiteral("Could not delete all data: ") + *error);
    renderUsage();
    emit storageWorkFinished();
}

void StorageTab::cancelDeleteAllData() {
    qCInfo(AppLogger::storage(), "Delete All Data canceled from Storage settings");
}

} // namespace pastframe
