#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace pastframe {

// The program's one authentication prompt: asks for the account password with `reason` ("unlock
// your timeline") and checks it with PAM on a worker thread. `done` runs on the GUI thread with
// true only for a password PAM accepted; a cancelled prompt, a wrong password and a PAM stack that
// cannot answer all give false.
void authenticateUser(const QString& reason, std::function<void(bool)> done);

// Raises the password prompt that is open, if one is.
void bringPasswordPromptForward();

} // namespace pastframe
