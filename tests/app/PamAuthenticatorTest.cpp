#include "app/auth/PamAuthenticator.h"

#include <QFile>
#include <cstdlib>
#include <gtest/gtest.h>
#include <unistd.h>
#include <vector>

using namespace pastframe;

namespace {

// pam_wrapper must be preloaded when the process starts: run the test binary again with it, before
// anything else runs, when the library is on this machine.
const bool kReexecutedUnderPamWrapper = [] {
    if (qEnvironmentVariableIsSet("PAM_WRAPPER") || !QFile::exists(QStringLiteral(PAM_WRAPPER_LIBRARY)))
        return false;
    QFile cmdline(QStringLiteral("/proc/self/cmdline"));
    if (!cmdline.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> parts = cmdline.readAll().split('\0');
    std::vector<QByteArray> arguments(parts.begin(), parts.end());
    if (!arguments.empty() && arguments.back().isEmpty())
        arguments.pop_back();
    std::vector<char*> argv;
    for (QByteArray& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    setenv("LD_PRELOAD", PAM_WRAPPER_LIBRARY, 1);
    setenv("PAM_WRAPPER", "1", 1);
    setenv("PAM_WRAPPER_SERVICE_DIR", PAM_TEST_SERVICE_DIR, 1);
    execv("/proc/self/exe", argv.data());
    return false;
}();

// Runs under pam_wrapper (see CMakeLists.txt): the services live in a test folder and pam_matrix
// checks passwords against a file, so no real account is touched.
struct Case {
    const char* name;
    const char* service;
    const char* user;
    QByteArray password;
    PamAuthenticator::Result expected;
};

class PamAuthenticatorTest : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("PAM_WRAPPER"))
            GTEST_SKIP() << "needs pam_wrapper (libpam-wrapper) preloaded";
    }
};

TEST_P(PamAuthenticatorTest, AnswersAsThePamStackDecides) {
    const Case& c = GetParam();
    QByteArray password = c.password;
    EXPECT_EQ(PamAuthenticator(QString::fromLatin1(c.service), QString::fromLatin1(c.user)).authenticate(password),
              c.expected);
    EXPECT_TRUE(password.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PamAuthenticatorTest,
    ::testing::Values(Case{"RightPassword", "pastframe", "alice", "correct horse", PamAuthenticator::Result::granted},
                      Case{"WrongPassword", "pastframe", "alice", "battery staple", PamAuthenticator::Result::denied},
                      Case{"EmptyPassword", "pastframe", "alice", "", PamAuthenticator::Result::denied},
                      Case{"UnknownUser", "pastframe", "mallory", "correct horse", PamAuthenticator::Result::denied},
                      Case{"PasswordWithNulCutsNothingShort", "pastframe", "alice", QByteArray("correct horse\0x", 15),
                           PamAuthenticator::Result::denied},
                      Case{"BrokenStackDenies", "pastframe-broken", "alice", "correct horse",
                           PamAuthenticator::Result::unavailable}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace
