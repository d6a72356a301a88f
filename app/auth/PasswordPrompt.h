#pragma once

#include "app/auth/PamAuthenticator.h"
#include "engine/Scheduler.h"

#include <QObject>
#include <QPointer>
#include <chrono>
#include <functional>
#include <memory>

namespace pastframe {

class PasswordPromptDialog;

// One run of the password prompt: shows the dialog, checks each password off the GUI thread and
// answers once. A wrong password keeps the dialog open with a word of what happened; after each
// wrong one, typing waits a moment, longer with every failure, as a guess-slowing measure. The
// prompt deletes itself (and its dialog) once it has answered.
class PasswordPrompt final : public QObject {
    Q_OBJECT

public:
    // Blocking; runs on a worker thread and must wipe the password.
    using Check = std::function<PamAuthenticator::Result(QByteArray& password)>;
    struct Options {
        // Default: PAM for the account the program runs as.
        Check check;
        // Default: the event loop's timers. Must outlive the prompt.
        Scheduler* scheduler = nullptr;
    };

    // Opens the prompt for `reason` ("unlock your timeline"); `done` runs once, on the GUI thread,
    // with true only for a password the check accepted.
    static QPointer<PasswordPrompt> open(const QString& reason, std::function<void(bool)> done, Options options);
    static QPointer<PasswordPrompt> open(const QString& reason, std::function<void(bool)> done);

    // How long typing waits after the `failures`-th wrong password in a row.
    static std::chrono::seconds delayAfterFailures(int failures);

    PasswordPromptDialog& dialog() { return *m_dialog; }
    int failures() const { return m_failures; }

private:
    PasswordPrompt(const QString& reason, std::function<void(bool)> done, Options options);
    ~PasswordPrompt() override;

    void submit();
    void handleResult(PamAuthenticator::Result result);
    void countDown(int secondsLeft);
    void finish(bool granted);

    QString m_reason;
    std::function<void(bool)> m_done;
    Check m_check;
    std::unique_ptr<Scheduler> m_ownScheduler;
    Scheduler* m_scheduler;
    ScheduledCallHandle m_tick;
    std::unique_ptr<PasswordPromptDialog> m_dialog;
    int m_failures = 0;
    bool m_checking = false;
    bool m_finished = false;
};

} // namespace pastframe
