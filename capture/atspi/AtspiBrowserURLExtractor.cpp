#include "capture/atspi/AtspiBrowserURLExtractor.h"

#include "capture/BrowserIdentity.h"
#include "capture/atspi/AtspiDeadline.h"
#include "capture/atspi/AtspiTree.h"
#include "capture/atspi/FrameMatch.h"
#include "capture/atspi/PrivateWindowMarkers.h"
#include "engine/base/AppLogger.h"

#include <QDBusMessage>
#include <QDBusVariant>
#include <QSet>
#include <algorithm>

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

BrowserInspectionGap gapOf(AtspiLookupOutcome outcome) {
    switch (outcome) {
    case AtspiLookupOutcome::accessibilityOff:
    case AtspiLookupOutcome::accessibilityUnavailable:
        return BrowserInspectionGap::accessibilityOff;
    case AtspiLookupOutcome::applicationNotFound:
        return BrowserInspectionGap::browserNotExposed;
    default:
        return BrowserInspectionGap::none;
    }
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

BrowserInspection AtspiBrowserURLExtractor::inspect(const BrowserWindow& window) {
    return inspectWindow(window, Scope::privateStateAndAddress);
}

std::optional<QString> AtspiBrowserURLExtractor::inspectAddress(const BrowserWindow& window) {
    return inspectWindow(window, Scope::addressOnly).url;
}

BrowserInspection AtspiBrowserURLExtractor::inspectWindow(const BrowserWindow& window, Scope scope) {
    std::lock_guard inspecting(m_inspecting);
    BrowserInspection inspection;
    // A title that says so, or a browser whose every window is private, needs no accessibility; the
    // address is still looked for.
    const bool privateByTitle =
        PrivateWindowMarkers::titleIndicatesPrivateWindow(window.title, window.bundleIdentifier) ||
        BrowserIdentity::isAlwaysPrivateBrowser(window.bundleIdentifier) || window.alwaysPrivate;
    // GNOME Web and Falkon: the process has told (in alwaysPrivate), and the tree would only mislead.
    const bool toldWithoutTree =
        privateByTitle || BrowserIdentity::programOfPrivateProcesses(window.bundleIdentifier).has_value();
    if (toldWithoutTree)
        inspection.isPrivate = privateByTitle;

    const AtspiDeadline deadline(m_limits.timeBudget);
    AtspiLookupOutcome outcome = AtspiLookupOutcome::notFound;
    std::optional<QDBusConnection> bus;
    std::optional<AccessibleRef> frame;
    if (window.processID <= 0) {
        outcome = AtspiLookupOutcome::noProcess;
    } else if (isPaused(window.processID)) {
        outcome = AtspiLookupOutcome::applicationUnresponsive;
    } else if ((bus = accessibilityBus(deadline, outcome))) {
        if (const std::optional<AccessibleRef> application =
                applicationByProcess(*bus, window.processID, deadline, outcome))
            frame = windowFrame(*bus, *application, window, deadline, outcome);
    }
    if (!frame) {
        if (!toldWithoutTree)
            inspection.gap = gapOf(outcome);
        // The browser goes unnamed here and below: the user may have excluded it.
        qCDebug(AppLogger::capture()).nospace() << "A browser window could not be inspected: " << describe(outcome);
        remember(window, {});
        finish(outcome, window.processID);
        return inspection;
    }

    // From here on every call goes to the browser itself.
    AtspiTree tree(*bus, deadline);
    AccessibleWalk walker(tree, m_limits.walk);
    if (!toldWithoutTree && scope == Scope::privateStateAndAddress) {
        const WalkResult marker = walker.findPrivateMarker(*frame);
        switch (marker.end) {
        case WalkEnd::found:
        case WalkEnd::notFound:
            inspection.isPrivate = marker.end == WalkEnd::found;
            break;
        case WalkEnd::nodeBudgetExhausted:
        case WalkEnd::timedOut:
            qCDebug(AppLogger::capture()).nospace()
                << "The private-window walk of a browser window ended: " << describe(outcomeOf(marker.end));
            if (marker.end == WalkEnd::timedOut) {
                remember(window, {});
                finish(AtspiLookupOutcome::timedOut, window.processID);
                return inspection;
            }
            break;
        }
    }
    const AddressWalkResult address = walker.findAddressSources(*frame, window.bundleIdentifier);
    inspection.url = address.sources.address();
    remember(window, address.sources);
    // The walk ends early only once the document and the field agree on a web address.
    const WalkEnd end = inspection.url && address.end == WalkEnd::notFound ? WalkEnd::found : address.end;
    finish(outcomeOf(end), window.processID);
    qCDebug(AppLogger::capture()).nospace()
        << "Inspected a browser window: private "
        << (inspection.isPrivate ? (*inspection.isPrivate ? "yes" : "no") : "unknown") << ", address "
        << (inspection.url ? "found" : "not found");
    return inspection;
}

AddressRecheck AtspiBrowserURLExtractor::recheckAddress(const BrowserWindow& window, std::chrono::milliseconds limit) {
    using Outcome = AddressRecheck::Outcome;
    AddressSources sources;
    {
        std::lock_guard lock(m_mutex);
        if (window.processID > 0 && isPausedLocked(window.processID))
            return {Outcome::unanswered, std::nullopt};
        const auto remembered = m_sources.find({window.processID, window.windowID});
        if (remembered == m_sources.end())
            return {Outcome::changed, std::nullopt};
        // Without a page there is less (or nothing) to read again, and the page may still come: the
        // window is walked again now and then, not at every tick.
        if (!remembered->second.sources.document &&
            m_clock.now() - remembered->second.walkedAt >=
                std::chrono::duration_cast<Date::duration>(m_limits.pagelessWalkRetry))
            return {Outcome::changed, std::nullopt};
        if (remembered->second.sources.isEmpty())
            return {Outcome::unchanged, std::nullopt};
        sources = remembered->second.sources;
    }
    // The connection is made by inspections; a recheck only ever follows one.
    const QDBusConnection bus(m_connectionName);
    if (!bus.isConnected())
        return {Outcome::changed, std::nullopt};
    const AtspiDeadline deadline(limit);
    AtspiTree tree(bus, deadline);
    const Outcome outcome = sources.recheck(tree);
    return {outcome, outcome == Outcome::unchanged ? sources.address() : std::nullopt};
}

void AtspiBrowserURLExtractor::remember(const BrowserWindow& window, AddressSources sources) {
    constexpr size_t kWindowsRemembered = 32;
    std::lock_guard lock(m_mutex);
    m_sources[{window.processID, window.windowID}] = {std::move(sources), m_clock.now()};
    while (m_sources.size() > kWindowsRemembered)
        m_sources.erase(std::min_element(m_sources.begin(), m_sources.end(), [](const auto& a, const auto& b) {
            return a.second.walkedAt < b.second.walkedAt;
        }));
}

bool AtspiBrowserURLExtractor::isPaused(int64_t processID) {
    std::lock_guard lock(m_mutex);
    return isPausedLocked(processID);
}

bool AtspiBrowserURLExtractor::isPausedLocked(int64_t processID) {
    const auto paused = m_unresponsiveUntil.find(processID);
    if (paused == m_unresponsiveUntil.end())
        return false;
    if (m_clock.now() < paused->second)
        return true;
    m_unresponsiveUntil.erase(paused);
    return false;
}

std::optional<AccessibleRef> AtspiBrowserURLExtractor::windowFrame(const QDBusConnection& bus,
                                                                   const AccessibleRef& application,
                                                                   const BrowserWindow& window,
                                                                   const AtspiDeadline& deadline,
                                                                   AtspiLookupOutcome& outcome) {
    AtspiTree tree(bus, deadline);
    const std::optional<std::vector<AccessibleNode>> root = tree.read({application}, kChildren);
    std::optional<std::vector<AccessibleNode>> frames;
    if (root && !root->empty())
        frames = tree.read(root->front().children, kStates | kName | kExtents);
    if (!root || !frames) {
        outcome = AtspiLookupOutcome::timedOut;
        return std::nullopt;
    }
    std::vector<FrameCandidate> candidates;
    candidates.reserve(frames->size());
    for (const AccessibleNode& node : *frames)
        candidates.push_back({node.name, node.extents, node.hasState(AccessibleState::kDefunct)});
    const std::optional<size_t> match = matchFrame(candidates, window.title, window.geometry);
    if (!match) {
        outcome = AtspiLookupOutcome::noFocusedWindow;
        return std::nullopt;
    }
    return (*frames)[*match].ref;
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
    std::lock_guard lock(m_mutex);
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
