#include "app/WindowPresenter.h"

#include "engine/AppInfo.h"
#include "engine/AppLogger.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

namespace pastframe::WindowPresenter {

namespace {
constexpr int kSecondFocusPassMs = 150;
}

QString name(Target target) {
    switch (target) {
    case Target::onboarding:
        return QStringLiteral("onboarding");
    case Target::settings:
        return QStringLiteral("settings");
    case Target::timeline:
        return QStringLiteral("timeline");
    }
    return {};
}

QString timelineTitle() {
    return AppInfo::displayName() + QStringLiteral(" Timeline");
}
QString onboardingTitle() {
    return QStringLiteral("Set Up ") + AppInfo::displayName();
}

QWidget* findWindow(Target target) {
    const QWidgetList windows = QApplication::topLevelWidgets();
    auto latest = [&windows](const std::function<bool(QWidget*)>& rule) -> QWidget* {
        for (auto it = windows.crbegin(); it != windows.crend(); ++it) {
            if ((*it)->isWindow() && rule(*it))
                return *it;
        }
        return nullptr;
    };
    switch (target) {
    case Target::onboarding:
        return latest([](QWidget* w) {
            return w->objectName() == QStringLiteral("onboarding") || w->windowTitle() == onboardingTitle();
        });
    case Target::timeline:
        return latest([](QWidget* w) {
            return w->objectName() == QStringLiteral("timeline") || w->windowTitle() == timelineTitle();
        });
    case Target::settings:
        if (QWidget* w = latest([](QWidget* w) {
                return w->isVisible() &&
                       (w->windowTitle().contains(QStringLiteral("settings"), Qt::CaseInsensitive) ||
                        w->windowTitle().contains(QStringLiteral("preferences"), Qt::CaseInsensitive));
            }))
            return w;
        return latest([](QWidget* w) {
            const QString title = w->windowTitle();
            return w->isVisible() && !title.isEmpty() && w->objectName() != QStringLiteral("onboarding") &&
                   w->objectName() != QStringLiteral("timeline") && title != onboardingTitle() &&
                   title != timelineTitle() && !(w->windowFlags() & Qt::Popup);
        });
    }
    return nullptr;
}

void setAccessoryActivationPolicy(const QString& reason) {
    // A tray program on Linux has no Dock entry to hide and no activation policy to set.
    qCDebug(AppLogger::appLifecycle, "Activation policy after %s: nothing to do on Linux", qUtf8Printable(reason));
}

void activateAndFocus(Target target) {
    QWidget* window = findWindow(target);
    if (!window) {
        qCDebug(AppLogger::appLifecycle, "activateAndFocus(%s): no matching window yet", qUtf8Printable(name(target)));
        return;
    }
    if (window->isMinimized())
        window->showNormal();
    if ((target == Target::onboarding || target == Target::settings) &&
        !(window->windowFlags() & Qt::WindowStaysOnTopHint)) {
        window->setWindowFlag(Qt::WindowStaysOnTopHint, true);
        qCInfo(AppLogger::appLifecycle, "Configured %s window as floating", qUtf8Printable(name(target)));
    }
    window->show();
    window->raise();
    window->activateWindow();
}

void present(Target target, std::function<void()> open) {
    QTimer::singleShot(0, qApp, [target, open = std::move(open)] {
        setAccessoryActivationPolicy(QStringLiteral("presenting ") + name(target));
        if (open)
            open();
        activateAndFocus(target);
        QTimer::singleShot(kSecondFocusPassMs, qApp, [target] { activateAndFocus(target); });
    });
}

namespace {
void revealTimeline(const std::function<void()>& open) {
    setAccessoryActivationPolicy(QStringLiteral("timeline revealed"));
    if (open)
        open();
    activateAndFocus(Target::timeline);
    QTimer::singleShot(kSecondFocusPassMs, qApp, [] { activateAndFocus(Target::timeline); });
}
} // namespace

void toggleTimeline(bool lockOn, std::function<void()> open, Authenticator authenticate) {
    QTimer::singleShot(0, qApp, [lockOn, open = std::move(open), authenticate = std::move(authenticate)] {
        if (QWidget* window = findWindow(Target::timeline); window && window->isVisible()) {
            window->hide();
            setAccessoryActivationPolicy(QStringLiteral("timeline toggled closed"));
            return;
        }
        if (!lockOn) {
            revealTimeline(open);
            return;
        }
        qCInfo(AppLogger::privacy, "Timeline open requires the account password; prompting before reveal");
        authenticate(QStringLiteral("unlock your timeline"), [open](bool granted) {
            if (granted) {
                qCInfo(AppLogger::privacy, "Timeline unlock granted; revealing timeline");
                revealTimeline(open);
            } else {
                qCInfo(AppLogger::privacy, "Timeline unlock denied or cancelled; staying closed");
                setAccessoryActivationPolicy(QStringLiteral("timeline unlock cancelled"));
            }
        });
    });
}

} // namespace pastframe::WindowPresenter
