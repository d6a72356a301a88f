#include "app/WindowRegistry.h"

#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>

namespace pastframe {

QString windowKindName(WindowKind kind) {
    switch (kind) {
    case WindowKind::onboarding:
        return QStringLiteral("onboarding");
    case WindowKind::timeline:
        return QStringLiteral("timeline");
    case WindowKind::settings:
        return QStringLiteral("settings");
    }
    return {};
}

WindowRegistry::WindowRegistry(QObject* parent) : QObject(parent) {}

WindowRegistry::~WindowRegistry() {
    // The windows go before the registry stops listening to them.
    for (Entry& entry : m_entries) {
        if (entry.window)
            entry.window->removeEventFilter(this);
        entry.window.reset();
    }
}

void WindowRegistry::setFactory(WindowKind kind, Factory factory) {
    m_entries[index(kind)].factory = std::move(factory);
}

QWidget* WindowRegistry::window(WindowKind kind) {
    Entry& entry = m_entries[index(kind)];
    if (!entry.window && entry.factory) {
        entry.window = entry.factory();
        if (entry.window)
            entry.window->installEventFilter(this);
    }
    return entry.window.get();
}

QWidget* WindowRegistry::find(WindowKind kind) const {
    return m_entries[index(kind)].window.get();
}

bool WindowRegistry::isVisible(WindowKind kind) const {
    const QWidget* w = find(kind);
    return w && w->isVisible();
}

QRect centredOnScreenUnderPointer(QSize size) {
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return QRect(QPoint(0, 0), size);
    const QRect area = screen->availableGeometry();
    const QSize fitted = size.boundedTo(area.size());
    return QRect(area.x() + (area.width() - fitted.width()) / 2, area.y() + (area.height() - fitted.height()) / 2,
                 fitted.width(), fitted.height());
}

void WindowRegistry::open(WindowKind kind) {
    QWidget* w = window(kind);
    if (!w)
        return;
    // A window coming on screen opens where the user looks; the timeline covers its screen itself.
    if (!w->isVisible() && kind != WindowKind::timeline) {
        w->ensurePolished();
        if (!w->testAttribute(Qt::WA_Resized))
            w->adjustSize();
        w->move(centredOnScreenUnderPointer(w->size()).topLeft());
    }
    if (w->isMinimized())
        w->showNormal();
    w->show();
    w->raise();
    w->activateWindow();
}

void WindowRegistry::hide(WindowKind kind) {
    if (QWidget* w = find(kind))
        w->hide();
}

bool WindowRegistry::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Show || event->type() == QEvent::Hide) {
        for (std::size_t i = 0; i < m_entries.size(); ++i) {
            if (m_entries[i].window.get() == watched) {
                emit visibilityChanged(WindowKind(i), event->type() == QEvent::Show);
                break;
            }
        }
    }
    return false;
}

} // namespace pastframe
