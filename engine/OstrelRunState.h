#pragma once

#include <QString>
#include <variant>

namespace pastframe {

// The engine's one-word account of what it is doing. Only `failed` carries a message,
// and the message takes part in equality.
class OstrelRunState {
public:
    enum class Kind {
        idle,
        permissionsRequired,
        capturing,
        recognizing,
        skippedDuplicate,
        skippedPrivate,
        deferredForPower,
        deferredForLockScreen,
        modelRequired,
        failed
    };

    OstrelRunState() = default;
    static OstrelRunState idle() { return OstrelRunState(Kind::idle); }
    static OstrelRunState permissionsRequired() { return OstrelRunState(Kind::permissionsRequired); }
    static OstrelRunState capturing() { return OstrelRunState(Kind::capturing); }
    static OstrelRunState recognizing() { return OstrelRunState(Kind::recognizing); }
    static OstrelRunState skippedDuplicate() { return OstrelRunState(Kind::skippedDuplicate); }
    static OstrelRunState skippedPrivate() { return OstrelRunState(Kind::skippedPrivate); }
    static OstrelRunState deferredForPower() { return OstrelRunState(Kind::deferredForPower); }
    static OstrelRunState deferredForLockScreen() { return OstrelRunState(Kind::deferredForLockScreen); }
    static OstrelRunState modelRequired() { return OstrelRunState(Kind::modelRequired); }
    static OstrelRunState failed(QString message) { return OstrelRunState(Kind::failed, std::move(message)); }

    Kind kind() const { return m_kind; }
    // The failure message; empty for every other case.
    const QString& message() const { return m_message; }
    QString statusText() const;

    friend bool operator==(const OstrelRunState& a, const OstrelRunState& b) {
        return a.m_kind == b.m_kind && (a.m_kind != Kind::failed || a.m_message == b.m_message);
    }

private:
    explicit OstrelRunState(Kind kind, QString message = {}) : m_kind(kind), m_message(std::move(message)) {}

    Kind m_kind = Kind::idle;
    QString m_message;
};

} // namespace pastframe
