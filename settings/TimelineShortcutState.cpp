#include "settings/TimelineShortcutState.h"

namespace pastframe {

void TimelineShortcutState::setProblem(std::optional<QString> problem) {
    if (problem == m_problem)
        return;
    m_problem = std::move(problem);
    emit changed();
}

} // namespace pastframe
