#pragma once

#include <chrono>

namespace pastframe::atspi {

// The time one question to the accessibility bus may take, all calls together. Every D-Bus call
// is given what is left as its own timeout, so a browser that hangs (or is stopped) costs at most
// the budget. Real time on purpose: the bus's timeouts are real time too.
class AtspiDeadline {
public:
    explicit AtspiDeadline(std::chrono::milliseconds budget) : m_end(std::chrono::steady_clock::now() + budget) {}

    // Milliseconds left, at least 1 (D-Bus reads 0 as "no timeout").
    int remainingMs() const {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(m_end - std::chrono::steady_clock::now());
        return int(std::max<std::chrono::milliseconds::rep>(1, left.count()));
    }
    bool passed(std::chrono::milliseconds slack = std::chrono::milliseconds(0)) const {
        return std::chrono::steady_clock::now() + slack >= m_end;
    }

private:
    std::chrono::steady_clock::time_point m_end;
};

} // namespace pastframe::atspi
