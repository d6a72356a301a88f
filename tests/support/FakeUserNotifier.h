#pragma once

#include "engine/UserNotifying.h"
#include "engine/base/Error.h"

#include <QList>
#include <mutex>

namespace pastframe::testing {

// Records the notices it is asked to show; may refuse or fail.
class FakeUserNotifier final : public UserNotifying {
public:
    bool authorized = true;
    std::optional<QString> failure;

    bool isAuthorized() override { return authorized; }
    void post(const UserNotice& notice) override {
        std::lock_guard lock(m_mutex);
        if (failure) {
            struct PostError final : Error {
                QString text;
                QString domain() const override { return QStringLiteral("Fake.Notify"); }
                int code() const override { return 1; }
                QString description() const override { return text; }
            } error;
            error.text = *failure;
            throw error;
        }
        m_posted << notice;
    }
    QList<UserNotice> posted() const {
        std::lock_guard lock(m_mutex);
        return m_posted;
    }
    // Those said under `identifier`, each taking the place of the one before.
    QList<UserNotice> postedUnder(const QString& identifier) const {
        QList<UserNotice> told;
        for (const UserNotice& notice : posted())
            if (notice.identifier == identifier)
                told << notice;
        return told;
    }

private:
    mutable std::mutex m_mutex;
    QList<UserNotice> m_posted;
};

} // namespace pastframe::testing
