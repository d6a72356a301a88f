#pragma once

#include <QString>

namespace pastframe {

// A notice shown to the user by the desktop. Notices with the same identifier replace each other.
struct UserNotice {
    enum class Stay {
        // The desktop takes it away after its usual while.
        aWhile,
        // It stays on screen until a notice with the same identifier replaces it: what it says holds
        // until the program tells otherwise, and the user must not miss it.
        untilReplaced,
    };
    QString identifier;
    QString title;
    QString body;
    Stay stay = Stay::aWhile;
};

// The desktop's notification service. Both calls block briefly; the engine calls them off the
// GUI thread.
class UserNotifying {
public:
    virtual ~UserNotifying() = default;
    // Whether notices can be shown at all (on Linux: the notification service answers).
    virtual bool isAuthorized() = 0;
    // Shows the notice; throws an Error when the service refuses it.
    virtual void post(const UserNotice& notice) = 0;
};

} // namespace pastframe
