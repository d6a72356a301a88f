#include "app/auth/PamAuthenticator.h"

#include <gtest/gtest.h>

using namespace pastframe;

namespace {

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
    ::testing::Values(
        Case{"RightPassword", "pastframe", "alice", "correct horse", PamAuthenticator::Result::granted},
        Case{"WrongPassword", "pastframe", "alice", "battery staple", PamAuthenticator::Result::denied},
        Case{"EmptyPassword", "pastframe", "alice", "", PamAuthenticator::Result::denied},
        Case{"UnknownUser", "pastframe", "mallory", "correct horse", PamAuthenticator::Result::denied},
        Case{"PasswordWithNulCutsNothingShort", "pastframe", "alice", QByteArray("correct horse\0x", 15),
             PamAuthenticator::Result::denied},
        Case{"BrokenStackDenies", "pastframe-broken", "alice", "correct horse",
             PamAuthenticator::Result::unavailable}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace
