#include "settings/TranscriptionModelRow.h"

#include "settings/SettingsRadioButton.h"
#include "settings/SettingsText.h"
#include "speech/TranscriptionModelCatalogue.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>
#include <cmath>

namespace pastframe {

namespace {
constexpr int kRadioSize = 18;
constexpr int kFamilyWidth = 56;
constexpr int kProgressWidth = 90;
constexpr int kIconSize = 16;
} // namespace

QString TranscriptionModelRow::title(TranscriptionModel model) {
    return TranscriptionModelCatalogue::displayName(model);
}

QString TranscriptionModelRow::subtitle(TranscriptionModel model) {
    return TranscriptionModelCatalogue::summary(model);
}

TranscriptionModelRow::TranscriptionModelRow(TranscriptionModel model, Actions actions, QWidget* parent)
    : QWidget(parent), m_model(model), m_actions(std::move(actions)),
      m_radio(new SettingsRadioButton(QStringLiteral("Use ") + title(model), m_actions.onSelect, this)),
      m_download(new QPushButton(QStringLiteral("Download"), this)),
      m_stop(new QPushButton(QStringLiteral("Stop"), this)), m_retry(new QPushButton(QStringLiteral("Retry"), this)),
      m_remove(new QPushButton(QStringLiteral("Remove"), this)), m_progress(new QProgressBar(this)),
      m_warning(new QLabel(this)), m_failure(new QWidget(this)), m_downloading(new QWidget(this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    m_radio->setFixedSize(kRadioSize, kRadioSize);
    layout->addWidget(m_radio);

    // The provider's logo is not shipped; the model family's name stands in its place.
    auto* family = new QLabel(QStringLiteral("Whisper"), this);
    family->setFixedWidth(kFamilyWidth);
    family->setAlignment(Qt::AlignCenter);
    family->setForegroundRole(QPalette::PlaceholderText);
    QFont small = family->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    family->setFont(small);
    layout->addWidget(family);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* heading = new QLabel(title(model), this);
    heading->setTextFormat(Qt::PlainText);
    texts->addWidget(heading);
    QLabel* summary = SettingsText::help(subtitle(model), this);
    summary->setWordWrap(false);
    summary->setFont(small);
    texts->addWidget(summary);
    layout->addLayout(texts);
    layout->addStretch(1);

    auto* failureLayout = new QHBoxLayout(m_failure);
    failureLayout->setContentsMargins(0, 0, 0, 0);
    m_warning->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(kIconSize, kIconSize));
    failureLayout->addWidget(m_warning);
    failureLayout->addWidget(m_retry);
    layout->addWidget(m_failure);

    auto* downloadingLayout = new QHBoxLayout(m_downloading);
    downloadingLayout->setContentsMargins(0, 0, 0, 0);
    m_progress->setRange(0, 100);
    m_progress->setFixedWidth(kProgressWidth);
    m_progress->setTextVisible(false);
    m_progress->setAccessibleName(QStringLiteral("Downloading transcription model"));
    downloadingLayout->addWidget(m_progress);
    m_stop->setToolTip(QStringLiteral("Stops the download and deletes downloaded files for this model."));
    downloadingLayout->addWidget(m_stop);
    layout->addWidget(m_downloading);

    layout->addWidget(m_download);
    layout->addWidget(m_remove);

    connect(m_download, &QPushButton::clicked, this, [this] {
        if (m_actions.onDownload)
            m_actions.onDownload();
    });
    connect(m_retry, &QPushButton::clicked, this, [this] {
        if (m_actions.onDownload)
            m_actions.onDownload();
    });
    connect(m_stop, &QPushButton::clicked, this, [this] {
        if (m_actions.onCancel)
            m_actions.onCancel();
    });
    connect(m_remove, &QPushButton::clicked, this, &TranscriptionModelRow::askToRemove);

    setState(State{});
}

void TranscriptionModelRow::setState(const State& state) {
    m_state = state;
    using Kind = TranscriptionModelManager::DownloadState::Kind;
    const bool failed = state.download && state.download->kind == Kind::failed;
    const bool downloading = state.download && state.download->kind == Kind::downloading;

    m_radio->setSelected(state.isSelected);
    // A model can be used as soon as it is on disk, also when it is the only one.
    m_radio->setEnabled(state.isDownloaded);

    m_failure->setVisible(failed);
    m_downloading->setVisible(downloading);
    m_download->setVisible(!state.download && !state.isDownloaded);
    m_remove->setVisible(!state.download && state.isDownloaded);
    m_remove->setEnabled(state.canDelete);

    if (failed) {
        m_failure->setToolTip(state.download->message);
        m_warning->setToolTip(state.download->message);
        m_retry->setToolTip(state.download->message);
    }
    if (downloading) {
        const double fraction = TranscriptionModelCatalogue::clampedDownloadProgress(state.download->progress);
        m_progress->setValue(int(std::lround(fraction * 100)));
        m_progress->setAccessibleDescription(
            TranscriptionModelCatalogue::downloadProgressAccessibilityValue(state.download->progress));
    }
}

void TranscriptionModelRow::askToRemove() {
    if (m_confirmation)
        return;
    m_confirmation = new DeletionConfirmation(
        QStringLiteral("Remove %1?").arg(title(m_model)), QStringLiteral("Remove %1?").arg(title(m_model)),
        QStringLiteral("The downloaded model will be deleted. You can download it again later."),
        QStringLiteral("Remove"), this);
    connect(m_confirmation, &QMessageBox::finished, this, [this] {
        const bool confirmed = m_confirmation->confirmed();
        m_confirmation = nullptr;
        if (confirmed && m_actions.onDelete)
            m_actions.onDelete();
    });
    m_confirmation->open();
}

} // namespace pastframe
