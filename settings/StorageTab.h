#pragma once

#include "engine/OstrelRetentionPeriod.h"
#include "engine/base/Date.h"
#include "settings/DeletionConfirmation.h"
#include "settings/SettingsColumnPage.h"

#include <QTimer>
#include <functional>

class QComboBox;
class QLabel;

namespace pastframe {

class LoadingButton;
class SettingsEngine;

// Disk usage, the retention period and "Delete All Data...". A shorter period is confirmed before
// any history goes, and its purge runs on the store's worker; a failed read or deletion is shown.
class StorageTab : public SettingsColumnPage {
    Q_OBJECT

public:
    static constexpr int kDeletePauseMs = 150;

    StorageTab(SettingsEngine& engine, std::function<Date()> now, QWidget* parent = nullptr);

    static QString label(OstrelRetentionPeriod period);
    // The sum the tab shows, e.g. "1.2 MB" (decimal units, as file sizes are given).
    static QString formattedTotal(qint64 bytes);

    void refreshUsage();
    // The retention menu's choice: asks first when the period gets shorter.
    void requestRetentionPeriod(OstrelRetentionPeriod period);
    void requestDeleteAllData();
    void confirmDeleteAllData();
    void cancelDeleteAllData();

    QLabel* diskSpaceLabel() const { return m_diskSpace; }
    QLabel* errorLabel() const { return m_error; }
    QComboBox* retentionPicker() const { return m_retention; }
    QLabel* retentionWaitingLabel() const { return m_retentionWaiting; }
    LoadingButton* deleteButton() const { return m_delete; }
    // The open confirmation (retention or deletion), if any.
    DeletionConfirmation* openConfirmation() const { return m_confirmation; }
    bool isLoadingStorage() const { return m_loadingCount > 0; }
    bool isDeletingAllData() const { return m_isDeleting; }

signals:
    // A retention pass or a deletion has ended (for tests and the window's own bookkeeping).
    void storageWorkFinished();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void applyRetentionPeriod(OstrelRetentionPeriod period);
    void showRetentionInPicker();
    void renderUsage();
    void showError(const QString& text);
    void finishDeleteAllData(const std::optional<QString>& error);

    SettingsEngine& m_engine;
    std::function<Date()> m_now;
    QLabel* m_diskSpace;
    QLabel* m_error;
    QComboBox* m_retention;
    QLabel* m_retentionWaiting;
    LoadingButton* m_delete;
    DeletionConfirmation* m_confirmation = nullptr;
    int m_loadingCount = 0;
    bool m_isDeleting = false;
};

} // namespace pastframe
