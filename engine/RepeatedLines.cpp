#include "engine/RepeatedLines.h"

#include <algorithm>

namespace pastframe {

std::optional<QString> RepeatedLines::pass(const QString& line, Date now) {
    // A clock set back counts as the period having passed: a line is never held back for longer.
    const auto passed = [&](const Written& written) { return now - written.at >= kPeriod || now < written.at; };
    const auto same = std::find_if(m_lines.begin(), m_lines.end(), [&](const Written& w) { return w.line == line; });
    int heldBack = 0;
    if (same != m_lines.end()) {
        if (!passed(*same)) {
            ++same->heldBack;
            return std::nullopt;
        }
        heldBack = same->heldBack;
        m_lines.erase(same);
    }
    // Lines whose condition ended (none came again within the period, or none for long) are
    // forgotten, so texts that change do not pile up; a held-back count waits for its line.
    std::erase_if(m_lines, [&](const Written& written) {
        return passed(written) && (written.heldBack == 0 || now - written.at >= 10 * kPeriod);
    });
    m_lines.push_back({line, now, 0});
    if (heldBack == 0)
        return line;
    return line + QStringLiteral(" (%1 more time(s) since it was last logged)").arg(heldBack);
}

} // namespace pastframe
