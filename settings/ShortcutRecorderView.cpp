#include "settings/ShortcutRecorderView.h"

#include "engine/base/AppLogger.h"
#include "settings/SettingsText.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace pastframe {

namespace {
constexpr uint32_t kEscapeKeysym = 0xFF1B;
constexpr uint32_t kRequiredModifiers =
    KeyboardShortcutBinding::kControl | KeyboardShortcutBinding::kAlt | KeyboardShortcutBinding::kMeta;
} // namespace

ShortcutRecorderView::ShortcutRecorderView(KeyboardShortcutBinding binding, KeyboardShortcutBinding defaultBinding,
                                           Applier apply, QWidget* parent)
    : QWidget(parent), m_binding(std::move(binding)), m_defaultBinding(std::move(defaultBinding)),
      m_apply(std::move(apply)), m_button(new QPushButton(this)),
      m_reset(new QPushButton(QStringLiteral("Reset"), this)), m_message(SettingsText::help(QString(), this)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto* row = new QHBoxLayout;
    row->addWidget(m_button);
    row->addWidget(m_reset);
    row->addStretch(1);
    column->addLayout(row);
    column->addWidget(m_message);
    m_message->hide();
    m_button->setFocusPolicy(Qt::StrongFocus);
    connect(m_button, &QPushButton::clicked, this, &ShortcutRecorderView::toggleRecording);
    connect(m_reset, &QPushButton::clicked, this, &ShortcutRecorderView::resetToDefault);
    render();
}

ShortcutRecorderView::~ShortcutRecorderView() {
    stopRecording();
}

void ShortcutRecorderView::setBinding(const KeyboardShortcutBinding& binding) {
    m_binding = binding;
    render();
}

void ShortcutRecorderView::render() {
    const QString prompt = QStringLiteral("Press a shortcut\u2026");
    const QString shown = m_isRecording ? prompt : m_binding.displayString();
    m_button->setText(shown);
    // Styles size a push button to its text with little or no room to spare, and some draw the
    // text wider than they measured it: the shortcut's last key ends up under the frame. The
    // button keeps an em of room on each side, and the width of the prompt, so that it does not
    // jump when recording starts.
    const QFontMetrics metrics = m_button->fontMetrics();
    const int text = std::max(metrics.horizontalAdvance(shown), metrics.horizontalAdvance(prompt));
    m_button->setMinimumWidth(text + 2 * metrics.height());
    m_button->setToolTip(m_isRecording ? QStringLiteral("Press a key combination, or click to cancel.")
                                       : QStringLiteral("Click to record a new shortcut."));
    m_reset->setVisible(m_binding != m_defaultBinding);
}

void ShortcutRecorderView::toggleRecording() {
    if (m_isRecording) {
        stopRecording();
        return;
    }
    m_isRecording = true;
    m_message->hide();
    // Every key event of the application passes the filter, and the keyboard grab sends every key
    // of the display here: the hot key being replaced cannot fire while a new one is recorded.
    qApp->installEventFilter(this);
    m_button->grabKeyboard();
    render();
}

void ShortcutRecorderView::stopRecording() {
    if (!m_isRecording)
        return;
    m_isRecording = false;
    qApp->removeEventFilter(this);
    m_button->releaseKeyboard();
    render();
}

void ShortcutRecorderView::resetToDefault() {
    stopRecording();
    commit(m_defaultBinding);
}

void ShortcutRecorderView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        render();
}

bool ShortcutRecorderView::eventFilter(QObject* watched, QEvent* event) {
    if (m_isRecording && (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride)) {
        if (event->type() == QEvent::KeyPress)
            handleKeyPress(static_cast<const QKeyEvent&>(*event));
        event->accept();
        return true;
    }
    if (m_isRecording && event->type() == QEvent::KeyRelease)
        return true;
    return QWidget::eventFilter(watched, event);
}

bool ShortcutRecorderView::handleKeyPress(const QKeyEvent& event) {
    if (!m_isRecording)
        return false;
    if (event.key() == Qt::Key_Escape || event.nativeVirtualKey() == kEscapeKeysym) {
        stopRecording();
        return true;
    }
    const std::optional<KeyboardShortcutBinding> candidate = KeyboardShortcutBinding::fromKeyEvent(event);
    if (!candidate)
        return true; // a bare key or a modifier on its own: keep waiting
    if ((candidate->modifierFlags & kRequiredModifiers) == 0) {
        showMessage(QStringLiteral("Use Ctrl, Alt or Super in the shortcut, so that typing never triggers it."));
        return true;
    }
    stopRecording();
    commit(*candidate);
    return true;
}

void ShortcutRecorderView::commit(const KeyboardShortcutBinding& candidate) {
    if (candidate == m_binding) {
        m_message->hide();
        return;
    }
    if (m_apply) {
        if (const std::optional<QString> refusal = m_apply(candidate)) {
            qCInfo(AppLogger::appLifecycle(), "Shortcut %s refused; keeping %s",
                   qUtf8Printable(candidate.displayString()), qUtf8Printable(m_binding.displayString()));
            showMessage(*refusal);
            return;
        }
    }
    m_message->hide();
    m_binding = candidate;
    render();
    emit bindingChanged(m_binding);
}

void ShortcutRecorderView::showMessage(const QString& text) {
    m_message->setText(text);
    m_message->show();
}

void ShortcutRecorderView::hideEvent(QHideEvent* event) {
    stopRecording();
    QWidget::hideEvent(event);
}

} // namespace pastframe
