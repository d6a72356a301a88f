#include "capture/atspi/AtspiBrowserURLExtractor.h"

#include "capture/atspi/AtspiDeadline.h"
#include "capture/atspi/AtspiTree.h"
#include "capture/atspi/PrivateWindowMarkers.h"
#include "engine/AppLogger.h"

#include <QDBusMessage>
#include <QDBusVariant>
#include <QSet>

namespace pastframe::atspi {

namespace {

const QString kBusService = QStringLiteral("org.a11y.Bus");
const QString kBusPath = QStringLiteral("/org/a11y/bus");
const AccessibleRef kRegistryRoot{QStringLiteral("org.a11y.atspi.Registry"),
                                  QStringLiteral("/org/a11y/atspi/accessible/root")};

AtspiLookupOutcome outcomeOf(WalkEnd end) {
    switch (end) {
    case WalkEnd::found:
        return AtspiLookupOutcome::found;
    case WalkEnd::notFound:
        return AtspiLookupOutcome::notFound;
    case WalkEnd::nodeBudgetExhausted:
        return AtspiLookupOutcome::nodeBudgetExhausted;
    case WalkEnd::timedOut:
        return AtspiLookupOutcome::timedOut;
    }
    return AtspiLookupOutcome::notFound;
}

// The application's window that has the focus: the one AT-SPI calls active, else the one whose name
// is the window's title (a toolkit may be slow to mark the activation).
std::optional<AccessibleRef> focusedFrame(const std::vector<AccessibleNode>& frames,
                                          const std::optional<QString>& title) {
    for (const AccessibleNode& frame : frames)
        if (frame.hasState(AccessibleState::kActive) && !frame.hasState(AccessibleState::kDefunct))
            return frame.ref;
    if (title)
        for (const AccessibleNode& frame : frames)
            if (frame.name && frame.name->trimmed() == *title && !frame.hasState(AccessibleState::kDefunct))
                return frame.ref;
    return std::nullopt;
}

} // namespace

AtspiBrowserURLExtractor::AtspiBrowserURLExtractor(QDBusConnection sessionBus, AtspiLimits limits, const Clock& clock)
    : m_sessionBus(std::move(sessionBus)), m_limits(limits), m_clock(clock),
      m_connectionName(QStringLiteral("pastframe-atspi-%1").arg(quintptr(this), 0, 16)) {}

AtspiBrowserURLExtractor::~AtspiBrowserURLExtractor() {
    if (m_connected)
        QDBusConnection::disconnectFromBus(m_connectionName);
}

AtspiLookupOutcome AtspiBrowserURLExtractor::lastOutcome() const {
    std::lock_guard lock(m_mutex);
    return m_lastOutcome;
}

std::optional<bool> AtspiBrowserURLExtractor::isPrivateWindow(const BrowserWindow& window) {
    if (PrivateWindowMarkers::titleIndicatesPrivateWindow(window.title, window.bundleIdentifier)) {
        std::lock_guard lock(m_mutex);
        m_lastOutcome = AtspiLookupOutcome::found;
        return true;
    }
    const std::optional<WalkResult> result =
        lookUp(window, [](AccessibleWalk& walk, const AccessibleRef& frame) { return walk.findPrivateMarker(frame); });
    if (!result)
        return std::nullopt;
    switch (result->end) {
    case WalkEnd::found:
        return true;
    case WalkEnd::notFound:
        return false;
    default:
        return std::nullopt;
    }
}

std::optional<QString> AtspiBrowserURLExtractor::focusedURL(const BrowserWindow& window) {
    const std::optional<WalkResult> result = lookUp(window, [&](AccessibleWalk& walk, const AccessibleRef& frame) {
        return walk.findAddress(frame, window.bundleIdentifier);
    });
    if (!result || result->end != WalkEnd::found)
        return std::nullopt;
    return result->value;
}

std::optional<WalkResult> AtspiBrowserURLExtractor::lookUp(const BrowserWindow& window, const Walk& walk) {
    std::lock_guard lock(m_mutex);
    const AtspiDeadline deadline(m_limits.timeBudget);
    if (window.processID <= 0) {
        finish(AtspiLookupOutcome::noProcess, 0);
        return std::nullopt;
    }
    if (const auto paused = m_unresponsiveUntil.find(window.processID); paused != m_unresponsiveUntil.end()) {
        if (m_clock.now() < paused->second) {
            finish(AtspiLookupOutcome::applicationUnresponsive, window.processID);
            return std::nullopt;
        }
        m_unresponsiveUntil.erase(paused);
    }

    AtspiLookupOutcome outcome = AtspiLookupOutcome::notFound;
    const std::optional<QDBusConnection> bus = accessibilityBus(deadline, outcome);
    if (!bus) {
        finish(outcome, 0);
        return std::nullopt;
    }
    const std::optional<AccessibleRef> application = applicationByProcess(*bus, window.processID, deadline, outcome);
    if (!application) {
        finish(outcome, 0);
        return std::nullopt;
    }

    // From here on every call goes to the browser itself.
    AtspiTree tree(*bus, deadline);
    const std::optional<std::vector<AccessibleNode>> root = tree.read({*application}, kChildren);
    std::optional<std::vector<AccessibleNode>> frames;
    if (root && !root->empty())
        frames = tree.read(root->front().children, kStates | kName);
    if (!root || !frames) {
        finish(AtspiLookupOutcome::timedOut, window.processID);
        return std::nullopt;
    }
    const std::optional<AccessibleRef> frame = focusedFrame(*frames, window.title);
    if (!frame) {
        finish(AtspiLookupOutcome::noFocusedWindow, window.processID);
        return std::nullopt;
    }
    AccessibleWalk walker(tree, m_limits.walk);
    WalkResult result = walk(walker, *frame);
    finish(outcomeOf(result.end), window.processID);
    return result;
}

std::optional<QDBusConnection> AtspiBrowserURLExtractor::accessibilityBus(const AtspiDeadline& deadline,
                                                                          AtspiLookupOutcome& outcome) {
    outcome = AtspiLookupOutcome::accessibilityUnavailable;
    if (!m_sessionBus.isConnected())
        return std::nullopt;
    QDBusMessage isEnabled = QDBusMessage::createMethodCall(
        kBusService, kBusPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    isEnabled << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled");
    const std::optional<std::vector<QDBusMessage>> status = AtspiTree::callAll(m_sessionBus, {isEnabled}, deadline);
    if (!status) {
        outcome = AtspiLookupOutcome::timedOut;
        return std::nullopt;
    }
    const QVariant enabled = AtspiTree::firstArgument(status->front());
    if (enabled.userType() != QMetaType::Bool)
        return std::nullopt;
    if (!enabled.toBool()) {
        outcome = AtspiLookupOutcome::accessibilityOff;
        return std::nullopt;
    }

    if (m_connected) {
        QDBusConnection existing(m_connectionName);
        if (existing.isConnected())
            return existing;
        QDBusConnection::disconnectFromBus(m_connectionName);
        m_connected = false;
    }
    const QDBusMessage getAddress =
        QDBusMessage::createMethodCall(kBusService, kBusPath, kBusService, QStringLiteral("GetAddress"));
    const std::optional<std::vector<QDBusMessage>> address = AtspiTree::callAll(m_sessionBus, {getAddress}, deadline);
    if (!address) {
        outcome = AtspiLookupOutcome::timedOut;
        return std::nullopt;
    }
    const QString busAddress = AtspiTree::firstArgument(address->front()).toString();
    if (busAddress.isEmpty())
        return std::nullopt;
    QDBusConnection connection = QDBusConnection::connectToBus(busAddress, m_connectionName);
    m_connected = true;
    if (!connection.isConnected()) {
        QDBusConnection::disconnectFromBus(m_connectionName);
        m_connected = false;
        return std::nullopt;
    }
    return connection;
}

std::optional<AccessibleRef> AtspiBrowserURLExtractor::applicationByProcess(const QDBusConnection& bus,
                                                                            int64_t processID,
                                                                            const AtspiDeadline& deadline,
                                                                            AtspiLookupOutcome& outcome) {
    AtspiTree registry(bus, deadline);
    const std::optional<std::vector<AccessibleNode>> desktop = registry.read({kRegistryRoot}, kChildren);
    if (!desktop || desktop->empty()) {
        outcome = AtspiLookupOutcome::timedOut;
        return std::nullopt;
    }
    const std::vector<AccessibleRef>& applications = desktop->front().children;
    // The bus daemon knows each connection's process; it answers for every application, even a
    // hung one.
    std::vector<QDBusMessage> calls;
    for (const AccessibleRef& application : applications) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetConnectionUnixProcessID"));
        call << application.service;
        calls.push_back(call);
    }
    const std::optional<std::vector<QDBusMessage>> processes = AtspiTree::callAll(bus, calls, deadline);
    if (!processes) {
        outcome = AtspiLookupOutcome::timedOut;
        return std::nullopt;
    }
    for (size_t i = 0; i < applications.size(); ++i) {
        const QVariant pid = AtspiTree::firstArgument((*processes)[i]);
        if (pid.isValid() && int64_t(pid.toUInt()) == processID)
            return applications[i];
    }
    outcome = AtspiLookupOutcome::applicationNotFound;
    return std::nullopt;
}

void AtspiBrowserURLExtractor::finish(AtspiLookupOutcome outcome, int64_t processID) {
    if (outcome == AtspiLookupOutcome::timedOut && processID > 0) {
        m_unresponsiveUntil[processID] =
            m_clock.now() + std::chrono::duration_cast<Date::duration>(m_limits.unresponsivePause);
        qCWarning(AppLogger::capture()).nospace()
            << "A browser did not answer the accessibility walk within " << m_limits.timeBudget.count()
            << " ms; it is left alone for " << m_limits.unresponsivePause.count() << " s";
    } else if (outcome != m_lastOutcome && (outcome == AtspiLookupOutcome::accessibilityOff ||
                                            outcome == AtspiLookupOutcome::accessibilityUnavailable)) {
        qCInfo(AppLogger::capture()) << "Browser addresses are unknown:" << describe(outcome);
    }
    m_lastOutcome = outcome;
}

} // namespace pastframe::atspi
