#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>

namespace pastframe {

// The program's own windows.
enum class WindowKind { onboarding, timeline, settings };

QString windowKindName(WindowKind kind);

// Where a window of `size` goes to open centred on the screen under the pointer (its work area).
QRect centredOnScreenUnderPointer(QSize size);

// Makes, finds and reports the visibility of the program's windows, each under its kind. A
// window is made by its factory the first time it is asked for and kept for the life of the
// registry, hidden when closed. Nothing is found by title.
class WindowRegistry final : public QObject {
    Q_OBJECT
public:
    using Factory = std::function<std::unique_ptr<QWidget>()>;

    explicit WindowRegistry(QObject* parent = nullptr);
    ~WindowRegistry() override;

    void setFactory(WindowKind kind, Factory factory);
    // The window of this kind, made now if there is none (null without a factory).
    QWidget* window(WindowKind kind);
    // The window of this kind if it was made, else null.
    QWidget* find(WindowKind kind) const;
    bool isVisible(WindowKind kind) const;
    // Shows the window (made when needed), raised and activated. A window that was not on screen
    // opens centred on the screen under the pointer (the timeline places itself).
    void open(WindowKind kind);
    void hide(WindowKind kind);

signals:
    void visibilityChanged(WindowKind kind, bool visible);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Entry {
        Factory factory;
        std::unique_ptr<QWidget> window;
    };
    static std::size_t index(WindowKind kind) { return std::size_t(kind); }

    std::array<Entry, 3> m_entries;
};

} // namespace pastframe
