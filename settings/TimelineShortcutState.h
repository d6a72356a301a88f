#pragma once

#include <QObject>
#include <QString>
#include <optional>

namespace pastframe {

// Whether the timeline's shortcut works now, as the hot key last found it: the shell keeps it
// current, Settings shows it beside the shortcut.
class TimelineShortcutState final : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Why the shortcut does not open the timeline now and what brings it back; none while it does.
    const std::optional<QString>& problem() const { return m_problem; }
    void setProblem(std::optional<QString> problem);

signals:
    void changed();

private:
    std::optional<QString> m_problem;
};

} // namespace pastframe
