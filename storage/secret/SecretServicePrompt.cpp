// Compiled with QT_NO_KEYWORDS, as the other Secret Service files are.
#include "storage/secret/SecretServicePrompt.h"

#include "engine/base/AppLogger.h"
#include "storage/SecretItemStoring.h"
#include "storage/secret/GLibHandles.h"
#include "storage/secret/SecretErrors.h"

#include <gio/gio.h>

#include <memory>
#include <string_view>

namespace pastframe {

namespace {

constexpr const char* kSecrets = "org.freedesktop.secrets";
constexpr const char* kServicePath = "/org/freedesktop/secrets";
constexpr const char* kServiceInterface = "org.freedesktop.Secret.Service";
constexpr const char* kPromptInterface = "org.freedesktop.Secret.Prompt";
constexpr const char* kBus = "org.freedesktop.DBus";

using glib::ErrorPtr;
using glib::TextPtr;
using glib::VariantPtr;

// A main context of the question's own, the thread's default while the question runs: the bus
// delivers the signals it subscribes to there, and nowhere else.
class ThreadContext {
public:
    ThreadContext() : m_context(g_main_context_new()) { g_main_context_push_thread_default(m_context); }
    ~ThreadContext() {
        g_main_context_pop_thread_default(m_context);
        g_main_context_unref(m_context);
    }
    ThreadContext(const ThreadContext&) = delete;
    ThreadContext& operator=(const ThreadContext&) = delete;

    GMainContext* get() const { return m_context; }
    // Runs what is ready (signals delivered meanwhile), without waiting.
    void dispatchPending() const {
        while (g_main_context_iteration(m_context, FALSE)) {
        }
    }

private:
    GMainContext* m_context;
};

// What the bus has told the question so far. Written by the signal handlers, on the question's
// thread, while it iterates its context.
struct Events {
    const SecretServicePrompt::OwnerChanged* tell = nullptr;
    std::string owner;
    bool ownerChanged = false;
    bool connectionClosed = false;
    bool completed = false;
    bool dismissed = false;
    std::string result;
};

void nameOwnerChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                      gpointer data) {
    auto* events = static_cast<Events*>(data);
    const gchar* name = nullptr;
    const gchar* oldOwner = nullptr;
    const gchar* newOwner = nullptr;
    g_variant_get(parameters, "(&s&s&s)", &name, &oldOwner, &newOwner);
    qCDebug(AppLogger::storage(), "Secret Service prompt: the keyring service's name went from '%s' to '%s'", oldOwner,
            newOwner);
    if (*events->tell)
        (*events->tell)(QString::fromUtf8(oldOwner), QString::fromUtf8(newOwner));
    // Signals queued before the owner was asked for may name it as the new owner: no change.
    if (!events->owner.empty() && events->owner != newOwner)
        events->ownerChanged = true;
}

void promptCompleted(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                     gpointer data) {
    auto* events = static_cast<Events*>(data);
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(bv)")))
        return;
    gboolean dismissed = FALSE;
    GVariant* raw = nullptr;
    g_variant_get(parameters, "(bv)", &dismissed, &raw);
    const VariantPtr result(raw);
    events->completed = true;
    events->dismissed = dismissed;
    if (result && g_variant_is_of_type(result.get(), G_VARIANT_TYPE_OBJECT_PATH))
        events->result = g_variant_get_string(result.get(), nullptr);
}

void connectionClosed(GDBusConnection*, gboolean, GError*, gpointer data) {
    static_cast<Events*>(data)->connectionClosed = true;
}

// A signal subscription that ends with its scope.
class Subscription {
public:
    Subscription(GDBusConnection* connection, guint id) : m_connection(connection), m_id(id) {}
    ~Subscription() { g_dbus_connection_signal_unsubscribe(m_connection, m_id); }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;

private:
    GDBusConnection* m_connection;
    guint m_id;
};

// The D-Bus objects and errors only: nothing secret passes here.
int failed(const char* step, const ErrorPtr& error) {
    qCDebug(AppLogger::storage(), "Secret Service prompt: %s failed: %s", step,
            error ? error->message : "no error given");
    return secretStatusOf(error.get());
}

} // namespace

int SecretServicePrompt::createCollection(const std::string& label, const std::string& alias, std::stop_token stop,
                                          const OwnerChanged& ownerChanged, std::chrono::milliseconds callTimeout) {
    const int timeout = int(callTimeout.count());
    const ThreadContext context;
    const glib::ObjectPtr<GCancellable> cancellable(g_cancellable_new());
    // Ends every call in progress and the wait for the answer, from whichever thread asks to stop.
    const std::stop_callback withdraw(stop, [&] {
        g_cancellable_cancel(cancellable.get());
        g_main_context_wakeup(context.get());
    });

    // A connection of its own: closing it tells the service that nobody waits for the prompt any more.
    GError* raw = nullptr;
    const TextPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, cancellable.get(), &raw));
    ErrorPtr error(raw);
    if (!address)
        return failed("finding the session bus", error);
    const glib::ObjectPtr<GDBusConnection> connection(g_dbus_connection_new_for_address_sync(
        address.get(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, cancellable.get(), &raw));
    error.reset(raw);
    if (!connection)
        return failed("connecting to the session bus", error);
    GDBusConnection* bus = connection.get();

    Events events;
    events.tell = &ownerChanged;
    const gulong closedHandler = g_signal_connect(bus, "closed", G_CALLBACK(connectionClosed), &events);
    const Subscription ownerWatch(
        bus, g_dbus_connection_signal_subscribe(bus, kBus, kBus, "NameOwnerChanged", "/org/freedesktop/DBus", kSecrets,
                                                G_DBUS_SIGNAL_FLAGS_NONE, nameOwnerChanged, &events, nullptr));
    const auto end = [&](int status) {
        g_signal_handler_disconnect(bus, closedHandler);
        g_dbus_connection_close_sync(bus, nullptr, nullptr);
        return status;
    };

    // The caller has just used the service, which the bus started if it could: whoever owns the name
    // now is the keyring asked, and the one the question belongs to.
    VariantPtr reply(g_dbus_connection_call_sync(bus, kBus, "/org/freedesktop/DBus", kBus, "GetNameOwner",
                                                 g_variant_new("(s)", kSecrets), G_VARIANT_TYPE("(s)"),
                                                 G_DBUS_CALL_FLAGS_NONE, timeout, cancellable.get(), &raw));
    error.reset(raw);
    if (!reply)
        return end(failed("finding the keyring service", error));
    const gchar* owner = nullptr;
    g_variant_get(reply.get(), "(&s)", &owner);
    events.owner = owner;

    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Collection.Label",
                          g_variant_new_string(label.c_str()));
    reply.reset(g_dbus_connection_call_sync(bus, events.owner.c_str(), kServicePath, kServiceInterface,
                                            "CreateCollection", g_variant_new("(a{sv}s)", &properties, alias.c_str()),
                                            G_VARIANT_TYPE("(oo)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, timeout,
                                            cancellable.get(), &raw));
    error.reset(raw);
    context.dispatchPending();
    if (!reply) {
        if (stop.stop_requested())
            return end(SecretStatus::userCanceled);
        return end(events.ownerChanged || events.connectionClosed ? SecretStatus::serviceGone
                                                                  : failed("CreateCollection", error));
    }
    const gchar* collection = nullptr;
    const gchar* promptPath = nullptr;
    g_variant_get(reply.get(), "(&o&o)", &collection, &promptPath);
    // Made without asking anybody (a service that needs no password for it).
    if (std::string_view(collection) != "/")
        return end(SecretStatus::success);
    if (std::string_view(promptPath) == "/")
        return end(SecretStatus::internalFailure);
    const std::string prompt = promptPath;

    const Subscription completion(bus, g_dbus_connection_signal_subscribe(
                                           bus, events.owner.c_str(), kPromptInterface, "Completed", prompt.c_str(),
                                           nullptr, G_DBUS_SIGNAL_FLAGS_NONE, promptCompleted, &events, nullptr));
    // No window of ours to put the prompt over: the service shows it on its own.
    reply.reset(g_dbus_connection_call_sync(bus, events.owner.c_str(), prompt.c_str(), kPromptInterface, "Prompt",
                                            g_variant_new("(s)", ""), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, timeout,
                                            cancellable.get(), &raw));
    error.reset(raw);
    const bool prompting = reply != nullptr;
    reply.reset();
    if (prompting) {
        // Each wake-up is a signal, the connection's end or the caller's stop.
        while (!events.completed && !events.ownerChanged && !events.connectionClosed && !stop.stop_requested())
            g_main_context_iteration(context.get(), TRUE);
    }
    context.dispatchPending();
    if (events.completed) {
        if (events.dismissed)
            return end(SecretStatus::userCanceled);
        // A prompt that went through without making the collection (the password could not be used).
        return end(events.result.empty() || events.result == "/" ? SecretStatus::internalFailure
                                                                 : SecretStatus::success);
    }
    // Nobody will answer this prompt any more: it is withdrawn. Sent without waiting for a reply, from
    // a service that may no longer read; the connection's end below withdraws it too.
    g_dbus_connection_call(bus, events.owner.c_str(), prompt.c_str(), kPromptInterface, "Dismiss", nullptr, nullptr,
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, timeout, nullptr, nullptr, nullptr);
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    if (stop.stop_requested())
        return end(SecretStatus::userCanceled);
    if (events.ownerChanged || events.connectionClosed) {
        return end(SecretStatus::serviceGone);
    }
    return end(failed("Prompt", error));
}

} // namespace pastframe
