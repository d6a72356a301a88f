#include "app/auth/PasswordPrompt.h"

#include "app/auth/PasswordPromptDialog.h"
#include "engine/WorkerJob.h"
#include "engine/base/AppLogger.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QThreadPool>
#include <array>

namespace pastframe {

std::chrono::seconds PasswordPrompt::delayAfterFailures(int failures) {
    static constexpr std::array<int, 5> kSeconds{2, 2, 5, 10, 30};
    if (failures <= 0)
        return std::chrono::seconds(0);
    return std::chrono::seconds(kSeconds[size_t(std::min<int>(failures, int(kSeconds.size())) - 1)]);
}

QPointer<PasswordPrompt> PasswordPrompt::open(const QString& reason, std::function<void(bool)> done, Options options) {
    auto* prompt = new PasswordPrompt(reason, std::move(done), std::move(options));
    PasswordPromptDialog& dialog = prompt->dialog();
    dialog.open();
    dialog.raise();
    dialog.activateWindow();
    dialog.passwordField().setFocus(); // typing goes into the field, not onto a button
    return prompt;
}

QPointer<PasswordPrompt> PasswordPrompt::open(const QString& reason, std::function<void(bool)> done) {
    return open(reason, std::move(done), Options{});
}

PasswordPrompt::PasswordPrompt(const QString& reason, std::function<void(bool)> done, Options options)
    : m_reason(reason), m_done(std::move(done)), m_check(std::move(options.check)),
      m_ownScheduler(options.scheduler ? nullptr : std::make_unique<QtScheduler>()),
      m_scheduler(options.scheduler ? options.scheduler : m_ownScheduler.get()),
      m_dialog(std::make_unique<PasswordPromptDialog>(reason)) {
    if (!m_check)
        m_check = [](QByteArray& password) { return PamAuthenticator().authenticate(password); };
    connect(m_dialog.get(), &PasswordPromptDialog::submitted, this, &PasswordPrompt::submit);
    connect(m_dialog.get(), &QDialog::rejected, this, [this] {
        qCInfo(AppLogger::authentication, "Password prompt to %s cancelled", qUtf8Printable(m_reason));
        finish(false);
    });
}

PasswordPrompt::~PasswordPrompt() = default;

void PasswordPrompt::submit() {
    if (m_checking || m_finished)
        return;
    m_checking = true;
    auto password = std::make_shared<QByteArray>(m_dialog->takePassword());
    m_dialog->showChecking();
    // PAM may hold a wrong password for seconds; a prompt closed meanwhile must not wait for it,
    // so the check runs on Qt's global pool, which the application waits for before it goes, and
    // its answer comes back through the application to this prompt if it is still there.
    runWorkerJob<PamAuthenticator::Result>(
        *QThreadPool::globalInstance(), QCoreApplication::instance(),
        [check = m_check, password] {
            const PamAuthenticator::Result result = check(*password);
            PamAuthenticator::wipe(*password);
            return result;
        },
        [self = QPointer<PasswordPrompt>(this)](WorkOutcome<PamAuthenticator::Result> outcome) {
            if (!self)
                return;
            self->m_checking = false;
            if (outcome.error)
                std::rethrow_exception(outcome.error); // as a check that throws always did
            self->handleResult(*outcome.value);
        });
}

void PasswordPrompt::handleResult(PamAuthenticator::Result result) {
    if (m_finished)
        return;
    switch (result) {
    case PamAuthenticator::Result::granted:
        qCInfo(AppLogger::authentication, "Password accepted to %s", qUtf8Printable(m_reason));
        finish(true);
        return;
    case PamAuthenticator::Result::denied:
        ++m_failures;
        qCInfo(AppLogger::authentication, "Wrong password to %s (%d in a row)", qUtf8Printable(m_reason), m_failures);
        countDown(int(delayAfterFailures(m_failures).count()));
        return;
    case PamAuthenticator::Result::unavailable:
        // Never allowed without an answer: the lock would mean nothing.
        qCWarning(AppLogger::authentication, "Cannot check the password to %s; denying", qUtf8Printable(m_reason));
        m_dialog->showUnavailable(
            tr("The password cannot be checked on this computer: the system's PAM configuration gives no answer. "
               "Nothing was changed."));
        return;
    }
}

void PasswordPrompt::countDown(int secondsLeft) {
    if (m_finished)
        return;
    if (secondsLeft <= 0) {
        m_tick.reset();
        m_dialog->showReady(tr("Wrong password. Try again."));
        return;
    }
    m_dialog->showWaiting(secondsLeft == 1 ? tr("Wrong password. You can try again in 1 second.")
                                           : tr("Wrong password. You can try again in %1 seconds.").arg(secondsLeft));
    m_tick = m_scheduler->schedule(std::chrono::seconds(1), [this, secondsLeft] { countDown(secondsLeft - 1); });
}

void PasswordPrompt::finish(bool granted) {
    if (m_finished)
        return;
    m_finished = true;
    m_tick.reset();
    if (granted)
        m_dialog->accept();
    else if (m_dialog->isVisible())
        m_dialog->reject();
    const std::function<void(bool)> done = std::move(m_done);
    deleteLater();
    if (done)
        done(granted);
}

} // namespace pastframe
