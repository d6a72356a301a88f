#pragma once

#include <QElapsedTimer>
#include <QString>
#include <optional>

namespace pastframe {

// How long quitting took, from the request (the tray's Quit, a termination signal) until the
// application had let go of everything it owned: the engine and its threads, the windows, the
// instance lock. The engine says as it ends where its own part went; the whole is said last, by
// whoever outlives the application, so that no work comes after the line that counts it.
class QuitTiming {
public:
    // The first call starts the clock; later ones change nothing.
    void requested();
    // Recording has stopped and the store is closed.
    void engineStopped();
    // The line that ends the log, once quitting was asked for; none when it never was.
    std::optional<QString> endLine() const;

private:
    QElapsedTimer m_sinceRequest;
    std::optional<qint64> m_engineStoppedAfterMs;
};

} // namespace pastframe
