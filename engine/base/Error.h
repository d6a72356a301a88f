#pragma once

#include <QString>
#include <exception>
#include <optional>
#include <string>

namespace pastframe {

// Base of every typed error of the program. Each concrete error is an enumeration of cases
// with fixed English descriptions; the domain and code let the diagnostics layer report it
// the way it reports any platform error (domain, numeric code).
class Error : public std::exception {
public:
    virtual QString domain() const = 0;
    virtual int code() const = 0;
    virtual QString description() const = 0;
    virtual std::optional<QString> recoverySuggestion() const { return std::nullopt; }
    // Whether only this attempt failed (a time limit run out on a busy machine) and not what made
    // it: the same call may well succeed the next time.
    virtual bool isPassing() const { return false; }

    const char* what() const noexcept override {
        if (m_what.empty())
            m_what = description().toStdString();
        return m_what.c_str();
    }

private:
    mutable std::string m_what;
};

// The description of any exception: the typed description for our errors, what() otherwise.
inline QString describeError(const std::exception& error) {
    if (const auto* typed = dynamic_cast<const Error*>(&error))
        return typed->description();
    return QString::fromUtf8(error.what());
}

// Whether a caught exception is one of ours that failed only this attempt.
inline bool isPassingError(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const Error& caught) {
        return caught.isPassing();
    } catch (...) {
        return false;
    }
}

// The description of a caught exception, whatever its type.
inline QString describeException(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& caught) {
        return describeError(caught);
    } catch (...) {
        return QStringLiteral("An unknown error occurred.");
    }
}

// Calls `onError` with a caught exception when it is a std::exception, `otherwise` when it is
// not, and returns what the one called returns.
template <typename OnError, typename Otherwise>
auto withException(std::exception_ptr error, OnError onError, Otherwise otherwise) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& caught) {
        return onError(caught);
    } catch (...) {
        return otherwise();
    }
}

} // namespace pastframe
