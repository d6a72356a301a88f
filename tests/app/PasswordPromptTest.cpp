#include "app/auth/PasswordPrompt.h"
#include "app/auth/PasswordPromptDialog.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ManualScheduler.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTest>
#include <gtest/gtest.h>
#include <optional>

using namespace pastframe;
using pastframe::testing::ManualScheduler;

namespace {

// The prompt over the real PAM stack under pam_wrapper (see PamAuthenticatorTest.cpp): alice's
// password is "correct horse".
class PasswordPromptTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("PAM_WRAPPER"))
            GTEST_SKIP() << "needs pam_wrapper (libpam-wrapper) preloaded";
    }

    QPointer<PasswordPrompt> open(const char* service = "pastframe",
                                  const QString& reason = QStringLiteral("unlock your timeline")) {
        PasswordPrompt::Options options;
        options.check = [service](QByteArray& password) {
            return PamAuthenticator(QString::fromLatin1(service), QStringLiteral("alice")).authenticate(password);
        };
        options.scheduler = &m_scheduler;
        QPointer<PasswordPrompt> prompt = PasswordPrompt::open(
            reason, [this](bool granted) { m_answers.push_back(granted); }, options);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&prompt->dialog()));
        return prompt;
    }

    // Types a password and presses Return, then waits for PAM's answer to show (or the prompt to
    // be done).
    void enter(const QPointer<PasswordPrompt>& prompt, const QString& password) {
        PasswordPromptDialog& dialog = prompt->dialog();
        const size_t answered = m_answers.size();
        QTest::keyClicks(&dialog.passwordField(), password);
        QTest::keyClick(&dialog.passwordField(), Qt::Key_Return);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return m_answers.size() > answered || !prompt || dialog.passwordField().isEnabled() ||
                       !dialog.messageText().isEmpty();
            },
            5000));
    }

    ManualScheduler m_scheduler;
    std::vector<bool> m_answers;
};

TEST_F(PasswordPromptTest, AWrongPasswordSaysSoAndWaitsLongerAfterEachFailureUntilTheRightOne) {
    QPointer<PasswordPrompt> prompt = open();
    PasswordPromptDialog& dialog = prompt->dialog();
    EXPECT_FALSE(dialog.unlockButton().isEnabled()) << "nothing typed yet";

    for (int failure = 1; failure <= 3; ++failure) {
        enter(prompt, QStringLiteral("battery staple"));
        ASSERT_TRUE(prompt) << "a wrong password closed the prompt";
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_TRUE(m_answers.empty());
        EXPECT_TRUE(dialog.messageText().startsWith(QStringLiteral("Wrong password"))) << failure;
        // Typing waits; the wait counts down and grows with each failure.
        const auto wait = PasswordPrompt::delayAfterFailures(failure);
        EXPECT_FALSE(dialog.passwordField().isEnabled()) << failure;
        EXPECT_TRUE(dialog.messageText().contains(QString::number(wait.count()))) << dialog.messageText().toStdString();
        m_scheduler.advance(double(wait.count()) - 1);
        EXPECT_FALSE(dialog.passwordField().isEnabled()) << failure;
        m_scheduler.advance(1);
        EXPECT_TRUE(dialog.passwordField().isEnabled()) << failure;
        EXPECT_EQ(dialog.messageText(), QStringLiteral("Wrong password. Try again."));
    }
    EXPECT_LT(PasswordPrompt::delayAfterFailures(1), PasswordPrompt::delayAfterFailures(4));
    EXPECT_EQ(PasswordPrompt::delayAfterFailures(50), PasswordPrompt::delayAfterFailures(5));

    enter(prompt, QStringLiteral("correct horse"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_answers.empty(); }, 5000));
    EXPECT_EQ(m_answers, std::vector<bool>{true});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !prompt; }, 5000)) << "the prompt stays after answering";
}

TEST_F(PasswordPromptTest, CancelAnswersNoOnceAndAStackWithoutAnAnswerNeverLetsThrough) {
    // The settings switch asks too: its log lines name the switch, not the timeline's unlock.
    pastframe::testing::LogCapture log;
    QPointer<PasswordPrompt> prompt = open("pastframe", QStringLiteral("turn on the timeline lock"));
    EXPECT_EQ(prompt->dialog().windowTitle(), QStringLiteral("Turn on the timeline lock \u2014 Pastframe"));
    enter(prompt, QStringLiteral("battery staple"));
    prompt->dialog().cancelButton().click();
    EXPECT_EQ(m_answers, std::vector<bool>{false});
    const QStringList said = log.messages(QStringLiteral("com.tovermil.Pastframe.authentication"));
    EXPECT_TRUE(said.filter(QStringLiteral("Timeline unlock")).isEmpty()) << said.join('|').toStdString();
    EXPECT_EQ(said.filter(QStringLiteral("turn on the timeline lock")).size(), 2) << said.join('|').toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !prompt; }, 5000));

    prompt = open("pastframe-broken");
    PasswordPromptDialog& dialog = prompt->dialog();
    enter(prompt, QStringLiteral("correct horse"));
    EXPECT_TRUE(dialog.messageText().contains(QStringLiteral("cannot be checked")));
    EXPECT_FALSE(dialog.passwordField().isEnabled());
    EXPECT_FALSE(dialog.unlockButton().isEnabled());
    EXPECT_EQ(m_answers, std::vector<bool>{false});
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_EQ(m_answers, (std::vector<bool>{false, false}));
}

// Looked at in a light and a dark palette: a title naming what it unlocks, the program's icon,
// sentences on lines of several words, plain text buttons.
TEST_F(PasswordPromptTest, NamesWhatItUnlocksAndIsWideEnoughToRead) {
    const QPalette original = QApplication::palette();
    const QString folder = QDir::current().filePath(QStringLiteral("password-prompt-screenshots"));
    QDir().mkpath(folder);
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2b));
    dark.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
    dark.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
    dark.setColor(QPalette::Text, QColor(0xee, 0xee, 0xee));
    dark.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3a));
    dark.setColor(QPalette::ButtonText, QColor(0xee, 0xee, 0xee));
    const std::vector<std::pair<const char*, QPalette>> palettes{{"light", QApplication::style()->standardPalette()},
                                                                 {"dark", dark}};
    for (const auto& [name, palette] : palettes) {
        QApplication::setPalette(palette);
        QPointer<PasswordPrompt> prompt = open();
        PasswordPromptDialog& dialog = prompt->dialog();
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Unlock your timeline \u2014 Pastframe"));
        EXPECT_FALSE(dialog.windowIcon().isNull());
        EXPECT_TRUE(dialog.unlockButton().icon().isNull());
        EXPECT_TRUE(dialog.cancelButton().icon().isNull());
        EXPECT_TRUE(dialog.unlockButton().isDefault());
        EXPECT_GE(dialog.width(), 400);
        EXPECT_LE(dialog.height(), dialog.width()) << "one word a line makes a tall dialog";
        enter(prompt, QStringLiteral("battery staple"));
        QApplication::processEvents();
        dialog.grab().save(folder + QStringLiteral("/wrong-password-") + QLatin1String(name) + QStringLiteral(".png"));
        dialog.cancelButton().click();
    }
    QApplication::setPalette(original);
}

} // namespace
