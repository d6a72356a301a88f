#pragma once

#include "engine/TranscriptionModel.h"
#include "settings/DeletionConfirmation.h"
#include "speech/TranscriptionModelManager.h"

#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;

namespace pastframe {

class SettingsRadioButton;

// One speech model in the Audio tab: a radio that makes it the model in use, the model family,
// its title and summary, and the one control its download state calls for (Download, progress
// with Stop, a warning with Retry, or Remove behind a confirmation). It decides nothing itself:
// the tab passes the state and the actions.
class TranscriptionModelRow : public QWidget {
    Q_OBJECT

public:
    struct State {
        bool isSelected = false;
        std::optional<TranscriptionModelManager::DownloadState> download;
        bool isDownloaded = false;
        bool canDelete = false;
        friend bool operator==(const State&, const State&) = default;
    };
    struct Actions {
        std::function<void()> onSelect;
        std::function<void()> onDownload;
        std::function<void()> onCancel;
        std::function<void()> onDelete;
    };

    TranscriptionModelRow(TranscriptionModel model, Actions actions, QWidget* parent = nullptr);

    TranscriptionModel model() const { return m_model; }
    void setState(const State& state);
    const State& state() const { return m_state; }

    static QString title(TranscriptionModel model);
    // "English · Fastest · 145 MB"
    static QString subtitle(TranscriptionModel model);

    // For tests and accessibility: the parts of the row.
    SettingsRadioButton* radio() const { return m_radio; }
    QPushButton* downloadButton() const { return m_download; }
    QPushButton* stopButton() const { return m_stop; }
    QPushButton* retryButton() const { return m_retry; }
    QPushButton* removeButton() const { return m_remove; }
    QProgressBar* progressBar() const { return m_progress; }
    QLabel* failureIcon() const { return m_warning; }
    // The removal confirmation while it is open.
    DeletionConfirmation* removeConfirmation() const { return m_confirmation; }

private:
    void askToRemove();

    TranscriptionModel m_model;
    Actions m_actions;
    State m_state;
    SettingsRadioButton* m_radio;
    QPushButton* m_download;
    QPushButton* m_stop;
    QPushButton* m_retry;
    QPushButton* m_remove;
    QProgressBar* m_progress;
    QLabel* m_warning;
    QWidget* m_failure;
    QWidget* m_downloading;
    DeletionConfirmation* m_confirmation = nullptr;
};

} // namespace pastframe
