#pragma once

#include "engine/EngineWorkers.h"
#include "engine/UserNotifying.h"

#include <QString>
#include <QStringList>
#include <memory>

namespace pastframe {

// How the engine tells the user something: one delivery path for every notice it shows. The
// D-Bus round trips may take a moment, so a notice goes out on a worker of its own and never holds
// the interface or the capture tick, one after the other in the order given; only a notice given
// as the program ends goes out at once.
// Lives on the GUI thread with the engine that owns it.
class EngineNotices {
public:
    enum class Delivery { inBackground, beforeReturning };

    // Without a notifier, nothing is shown and nothing is logged.
    EngineNotices(std::shared_ptr<UserNotifying> notifier, EngineWorkers& workers);

    // Shows the notice when notices are allowed. `what` names it in the log; by default
    // "notification <identifier>".
    void post(const UserNotice& notice, Delivery delivery = Delivery::inBackground, const QString& what = {});

    // Recording the store could not keep: logged one by one and told with the count of this run.
    void recordingLost(const QStringList& losses, Delivery delivery);

private:
    std::shared_ptr<UserNotifying> m_notifier;
    EngineWorkers& m_workers;
    qint64 m_lostRecordingCount = 0;
};

} // namespace pastframe
