#pragma once

#include <QSet>
#include <QString>

namespace pastframe {

// Whether the session is locked or the screen saver runs. Asked again at every tick.
class LockScreenMonitoring {
public:
    virtual ~LockScreenMonitoring() = default;
    virtual bool isScreenLocked() = 0;
    // Application identifiers (WM_CLASS) that stand for the locked screen: screen lockers.
    virtual QSet<QString> lockScreenBundleIdentifiers() const = 0;
};

} // namespace pastframe
