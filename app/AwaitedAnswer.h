#pragma once

#include <QString>

namespace pastframe {

// An answer the engine waits for from the user before it does all it was asked to, and which the
// settings window takes.
enum class AwaitedAnswer {
    // Screen recording waits until the user checks the applications to exclude (Privacy).
    excludedApplications,
    // Deleting old history waits until the user chooses how long to keep it (Storage).
    retentionPeriod,
};

namespace AwaitedAnswers {

// The raw value of the settings tab where the answer is given.
QString settingsTab(AwaitedAnswer answer);
// What waits and where to answer, for the tray's tooltip.
QString waitingText(AwaitedAnswer answer);

} // namespace AwaitedAnswers
} // namespace pastframe
