#include "app/WindowPresenter.h"

#include "engine/base/AppLogger.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace pastframe::WindowPresenter {

namespace {
constexpr int kSecondFocusPassMs = 150;

// Notes whether a window became active after the first request to focus it.
class ActivationSeen final : public QObject {
public:
    explicit ActivationSeen(QWidget& window) : QObject(&window) { window.installEventFilter(this); }
    bool seen() const { return m_seen; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::WindowActivate)
            m_seen = true;
        return QObject::eventFilter(watched, event);
    }

private:
    bool m_seen = false;
};

// The second pass is for a window manager that mapped the window late and let the first request
// go by. Once the window was active, the window manager took it, and focusing it again would take
// the focus back from wherever the user went since (another program's window, or a dialog of the
// window's own).
void focusAgainUnlessActivated(QWidget* window, std::function<void()> focus) {
    const QPointer<ActivationSeen> activation = window ? new ActivationSeen(*window) : nullptr;
    QTimer::singleShot(kSecondFocusPassMs, window, [activation, focus = std::move(focus)] {
        const bool seen = activation && activation->seen();
        delete activation.data();
        if (!seen)
            focus();
    });
}

void focusAgainUnlessActivated(const QPointer<WindowRegistry>& windows, WindowKind kind) {
    QWidget* window = windows ? windows->find(kind) : nullptr;
    if (!window)
        return;
    focusAgainUnlessActivated(window, [windows, kind] {
        if (windows && windows->isVisible(kind))
            activateAndFocus(*windows, kind);
    });
}

void raiseAndActivate(QWidget& window) {
    window.show();
    window.raise();
    window.activateWindow();
}

void revealTimeline(const QPointer<WindowRegistry>& windows, const std::function<void()>& prepare) {
    if (!windows)
        return;
    setAccessoryActivationPolicy(QStringLiteral("timeline revealed"));
    if (prepare)
        prepare();
    windows->open(WindowKind::timeline);
    // The second pass only focuses: a window closed in between stays closed.
    focusAgainUnlessActivated(windows, WindowKind::timeline);
}
} // namespace

void setAccessoryActivationPolicy(const QString& reason) {
    // A tray program on Linux has no Dock entry to hide and no activation policy to set.
    qCDebug(AppLogger::appLifecycle, "Activation policy after %s: nothing to do on Linux", qUtf8Printable(reason));
}

void activateAndFocus(WindowRegistry& windows, WindowKind kind) {
    QWidget* window = windows.find(kind);
    if (!window) {
        qCDebug(AppLogger::appLifecycle, "activateAndFocus(%s): no window yet", qUtf8Printable(windowKindName(kind)));
        return;
    }
    if (window->isMinimized())
        window->showNormal();
    if ((kind == WindowKind::onboarding || kind == WindowKind::settings) &&
        !(window->windowFlags() & Qt::WindowStaysOnTopHint)) {
        window->setWindowFlag(Qt::WindowStaysOnTopHint, true);
        qCDebug(AppLogger::appLifecycle, "The %s window stays above other windows",
                qUtf8Printable(windowKindName(kind)));
    }
    window->show();
    window->raise();
    window->activateWindow();
}

void presentQuestion(QWidget& question) {
    // Changing the flag of a shown window hides it: a question already up is only brought forward.
    if (!question.isVisible() && !(question.windowFlags() & Qt::WindowStaysOnTopHint))
        question.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    raiseAndActivate(question);
    focusAgainUnlessActivated(&question, [question = QPointer<QWidget>(&question)] {
        if (question && question->isVisible())
            raiseAndActivate(*question);
    });
}

void present(WindowRegistry& windows, WindowKind kind) {
    QTimer::singleShot(0, &windows, [windows = QPointer<WindowRegistry>(&windows), kind] {
        if (!windows)
            return;
        setAccessoryActivationPolicy(QStringLiteral("presenting ") + windowKindName(kind));
        windows->open(kind);
        activateAndFocus(*windows, kind);
        focusAgainUnlessActivated(windows, kind);
    });
}

void toggleTimeline(WindowRegistry& windows, bool lockOn, std::function<void()> prepare, Authenticator authenticate) {
    QTimer::singleShot(0, &windows,
                       [windows = QPointer<WindowRegistry>(&windows), lockOn, prepare = std::move(prepare),
                        authenticate = std::move(authenticate)] {
                           if (!windows)
                               return;
                           if (windows->isVisible(WindowKind::timeline)) {
                               windows->hide(WindowKind::timeline);
                               setAccessoryActivationPolicy(QStringLiteral("timeline toggled closed"));
                               return;
                           }
                           if (!lockOn) {
                               revealTimeline(windows, prepare);
                               return;
                           }
                           qCInfo(AppLogger::privacy,
                                  "Timeline open requires the account password; prompting before reveal");
                           authenticate(QStringLiteral("unlock your timeline"), [windows, prepare](bool granted) {
                               if (granted) {
                                   qCInfo(AppLogger::privacy, "Timeline unlock granted; revealing timeline");
                                   revealTimeline(windows, prepare);
                               } else {
                                   qCInfo(AppLogger::privacy, "Timeline unlock denied or cancelled; staying closed");
                                   setAccessoryActivationPolicy(QStringLiteral("timeline unlock cancelled"));
                               }
                           });
                       });
}

} // namespace pastframe::WindowPresenter
