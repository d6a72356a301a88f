// Compiled with QT_NO_KEYWORDS: Qt's `signals` macro breaks libsecret's headers.
#include "storage/secret/SecretServiceItemStore.h"

#include "engine/base/AppLogger.h"
#include "storage/secret/CallDeadline.h"
#include "storage/secret/GLibHandles.h"
#include "storage/secret/SecretErrors.h"
#include "storage/secret/SecretServicePrompt.h"

#include <libsecret/secret.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace pastframe {

namespace {

const SecretSchema kSchema = {
    "com.tovermil.Pastframe.StorageKey",
    SECRET_SCHEMA_NONE,
    {
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

using glib::ErrorPtr;

struct HashTableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct SecretValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
struct ItemListFree {
    void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};

using ServicePtr = glib::ObjectPtr<SecretService>;
using CollectionPtr = glib::ObjectPtr<SecretCollection>;
using AttributesPtr = std::unique_ptr<GHashTable, HashTableUnref>;
using ValuePtr = std::unique_ptr<SecretValue, SecretValueUnref>;
using ItemListPtr = std::unique_ptr<GList, ItemListFree>;

int reportFailure(const char* step, ErrorPtr& error) {
    const int status = secretStatusOf(error.get());
    // The message names D-Bus objects and errors only, never a secret. A detail: the status goes
    // back to the key store, whose error says in plain words what failed, and a keyring that stays
    // locked is asked again every half minute.
    qCDebug(AppLogger::storage(), "Secret Service %s failed: %s", step, error ? error->message : "no error given");
    return status;
}

AttributesPtr attributesFor(const QString& service, const QString& account) {
    const QByteArray serviceText = service.toUtf8();
    const QByteArray accountText = account.toUtf8();
    return AttributesPtr(secret_attributes_build(&kSchema, "service", serviceText.constData(), "account",
                                                 accountText.constData(), nullptr));
}

// A fresh connection per call: the store asks rarely, and a cached proxy would outlive a
// keyring that restarted.
ServicePtr openService(ErrorPtr& error, GCancellable* cancellable) {
    GError* raw = nullptr;
    ServicePtr service(
        secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, cancellable, &raw));
    error.reset(raw);
    return service;
}

// Every item of the account. Several can exist only after two processes added at once; the
// oldest (then the smallest label) is the one every process settles on.
std::vector<SecretItem*> sortedItems(GList* list) {
    std::vector<SecretItem*> items;
    for (GList* node = list; node; node = node->next)
        items.push_back(static_cast<SecretItem*>(node->data));
    std::stable_sort(items.begin(), items.end(), [](SecretItem* a, SecretItem* b) {
        const guint64 createdA = secret_item_get_created(a);
        const guint64 createdB = secret_item_get_created(b);
        if (createdA != createdB)
            return createdA < createdB;
        std::unique_ptr<gchar, decltype(&g_free)> labelA(secret_item_get_label(a), &g_free);
        std::unique_ptr<gchar, decltype(&g_free)> labelB(secret_item_get_label(b), &g_free);
        return g_strcmp0(labelA.get(), labelB.get()) < 0;
    });
    return items;
}

ItemListPtr search(SecretService* service, GHashTable* attributes, ErrorPtr& error, GCancellable* cancellable) {
    GError* raw = nullptr;
    GList* found = secret_service_search_sync(
        service, &kSchema, attributes, static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS),
        cancellable, &raw);
    error.reset(raw);
    return ItemListPtr(found);
}

// The collection new items go to, when it exists and is unlocked; otherwise none, with the
// status that says why.
CollectionPtr usableDefaultCollection(SecretService* service, int& status, GCancellable* cancellable) {
    GError* raw = nullptr;
    CollectionPtr collection(secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                              SECRET_COLLECTION_NONE, cancellable, &raw));
    ErrorPtr error(raw);
    if (error) {
        status = reportFailure("default collection", error);
        return nullptr;
    }
    if (!collection) {
        status = SecretStatus::noDefaultCollection;
        return nullptr;
    }
    if (secret_collection_get_locked(collection.get())) {
        status = SecretStatus::interactionNotAllowed;
        return nullptr;
    }
    status = SecretStatus::success;
    return collection;
}

// Serialises adding and removing keys across this user's processes: without it, two programs
// starting at once could each create a key, and one of them would seal history with the key that
// loses. The lock lives in the user's runtime folder; without one there is nothing to share it in,
// and the oldest-item rule above still settles readers on one key.
class ChangeLock {
public:
    ChangeLock() {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        if (!runtime || !*runtime)
            return;
        const std::string path = std::string(runtime) + "/com.tovermil.Pastframe.keystore.lock";
        m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd >= 0 && ::flock(m_fd, LOCK_EX) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~ChangeLock() {
        if (m_fd >= 0) {
            ::flock(m_fd, LOCK_UN);
            ::close(m_fd);
        }
    }
    ChangeLock(const ChangeLock&) = delete;
    ChangeLock& operator=(const ChangeLock&) = delete;

private:
    int m_fd = -1;
};

// Adds an item while the caller holds the change lock: success, a failure status, or duplicateItem
// when another process added one at the same moment (without a runtime folder to share the lock
// in), whose item is then kept.
int createItem(SecretService* service, GHashTable* attributes, const QString& label, const QByteArray& data,
               GCancellable* cancellable) {
    int status = SecretStatus::success;
    CollectionPtr collection = usableDefaultCollection(service, status, cancellable);
    if (!collection)
        return status;

    GError* raw = nullptr;
    const QByteArray labelText = label.toUtf8();
    ValuePtr value(secret_value_new(data.constData(), data.size(), "application/octet-stream"));
    // Created without replacing: the Secret Service would otherwise overwrite an item that
    // another process stored since the caller's search.
    glib::ObjectPtr<SecretItem> created(secret_item_create_sync(collection.get(), &kSchema, attributes,
                                                                labelText.constData(), value.get(),
                                                                SECRET_ITEM_CREATE_NONE, cancellable, &raw));
    ErrorPtr error(raw);
    if (!created)
        return reportFailure("create", error);

    ItemListPtr all = search(service, attributes, error, cancellable);
    if (error || !all)
        return SecretStatus::success;
    const std::vector<SecretItem*> items = sortedItems(all.get());
    std::unique_ptr<gchar, decltype(&g_free)> winnerLabel(secret_item_get_label(items.front()), &g_free);
    if (g_strcmp0(winnerLabel.get(), labelText.constData()) == 0)
        return SecretStatus::success;
    // Another process got there first: drop ours so that every reader sees one key.
    secret_item_delete_sync(created.get(), cancellable, nullptr);
    return SecretStatus::duplicateItem;
}

} // namespace

std::function<void()> SecretServiceItemStore::noAnswerLine() {
    return [this] {
        const QString line = QStringLiteral("The keyring does not answer; a call to it was given up");
        std::lock_guard lock(m_silenceMutex);
        if (const std::optional<QString> written = m_silence.pass(line, std::chrono::system_clock::now()))
            qCWarning(AppLogger::storage(), "%s", qUtf8Printable(*written));
    };
}

SecretLookup SecretServiceItemStore::lookup(const QString& service, const QString& account, std::stop_token giveUp) {
    if (inHandover() || giveUp.stop_requested())
        return SecretLookup{SecretStatus::notAvailable, {}, {}};
    const CallDeadline deadline(m_callTimeout, giveUp, noAnswerLine());
    // The caller's time for the keyring ran out first: it did not answer in time either.
    const std::stop_callback givenUp(giveUp, noAnswerLine());
    GCancellable* cancellable = deadline.cancellable();
    ErrorPtr error;
    ServicePtr secretService = openService(error, cancellable);
    if (!secretService)
        return SecretLookup{reportFailure("connection", error), {}, {}};
    const AttributesPtr attributes = attributesFor(service, account);
    ItemListPtr list = search(secretService.get(), attributes.get(), error, cancellable);
    if (error)
        return SecretLookup{reportFailure("search", error), {}, {}};
    if (!list) {
        // A locked keyring may hide its items from a search. "Not found" must mean "not
        // stored", since the caller answers it with a new key: so it needs a usable keyring.
        int status = SecretStatus::success;
        if (!usableDefaultCollection(secretService.get(), status, cancellable))
            return SecretLookup{status, {}, {}};
        return SecretLookup{SecretStatus::itemNotFound, {}, {}};
    }

    SecretItem* item = sortedItems(list.get()).front();
    if (secret_item_get_locked(item))
        return SecretLookup{SecretStatus::interactionNotAllowed, {}, {}};
    SecretLookup result{SecretStatus::success, {}, {}};
    std::unique_ptr<gchar, decltype(&g_free)> label(secret_item_get_label(item), &g_free);
    if (label && *label.get())
        result.label = QString::fromUtf8(label.get());
    if (ValuePtr value{secret_item_get_secret(item)}) {
        gsize length = 0;
        const gchar* bytes = secret_value_get(value.get(), &length);
        if (bytes)
            result.data = QByteArray(bytes, static_cast<qsizetype>(length));
    }
    return result;
}

int SecretServiceItemStore::add(const QString& service, const QString& account, const QString& label,
                                const QByteArray& data, std::stop_token giveUp) {
    if (inHandover() || giveUp.stop_requested())
        return SecretStatus::notAvailable;
    const CallDeadline deadline(m_callTimeout, giveUp, noAnswerLine());
    const std::stop_callback givenUp(giveUp, noAnswerLine());
    GCancellable* cancellable = deadline.cancellable();
    ErrorPtr error;
    ServicePtr secretService = openService(error, cancellable);
    if (!secretService)
        return reportFailure("connection", error);
    const AttributesPtr attributes = attributesFor(service, account);
    const ChangeLock lock;
    if (ItemListPtr existing = search(secretService.get(), attributes.get(), error, cancellable); existing)
        return SecretStatus::duplicateItem;
    if (error)
        return reportFailure("search", error);
    return createItem(secretService.get(), attributes.get(), label, data, cancellable);
}

int SecretServiceItemStore::replace(const QString& service, const QString& account, const QString& label,
                                    const QByteArray& data, std::stop_token giveUp) {
    if (inHandover() || giveUp.stop_requested())
        return SecretStatus::notAvailable;
    const CallDeadline deadline(m_callTimeout, giveUp, noAnswerLine());
    const std::stop_callback givenUp(giveUp, noAnswerLine());
    GCancellable* cancellable = deadline.cancellable();
    ErrorPtr error;
    ServicePtr secretService = openService(error, cancellable);
    if (!secretService)
        return reportFailure("connection", error);
    const AttributesPtr attributes = attributesFor(service, account);
    const ChangeLock lock;
    ItemListPtr list = search(secretService.get(), attributes.get(), error, cancellable);
    if (error)
        return reportFailure("search", error);
    if (!list)
        return createItem(secretService.get(), attributes.get(), label, data, cancellable);
    // The item every reader settles on takes the new value in place, so that the account is never
    // without one; the others would only hide it after it.
    const std::vector<SecretItem*> items = sortedItems(list.get());
    for (SecretItem* item : items)
        if (secret_item_get_locked(item))
            return SecretStatus::interactionNotAllowed;
    GError* raw = nullptr;
    ValuePtr value(secret_value_new(data.constData(), data.size(), "application/octet-stream"));
    if (!secret_item_set_secret_sync(items.front(), value.get(), cancellable, &raw)) {
        error.reset(raw);
        return reportFailure("replace", error);
    }
    const QByteArray labelText = label.toUtf8();
    if (!secret_item_set_label_sync(items.front(), labelText.constData(), cancellable, &raw)) {
        error.reset(raw);
        return reportFailure("label", error);
    }
    for (auto other = std::next(items.begin()); other != items.end(); ++other)
        secret_item_delete_sync(*other, cancellable, nullptr);
    return SecretStatus::success;
}

int SecretServiceItemStore::remove(const QString& service, const QString& account) {
    if (inHandover())
        return SecretStatus::notAvailable;
    const CallDeadline deadline(m_callTimeout, {}, noAnswerLine());
    GCancellable* cancellable = deadline.cancellable();
    ErrorPtr error;
    ServicePtr secretService = openService(error, cancellable);
    if (!secretService)
        return reportFailure("connection", error);
    const AttributesPtr attributes = attributesFor(service, account);
    const ChangeLock lock;
    ItemListPtr list = search(secretService.get(), attributes.get(), error, cancellable);
    if (error)
        return reportFailure("search", error);
    if (!list) {
        // A locked keyring may hide its items from a search: "nothing to remove" needs one that
        // can be used.
        int status = SecretStatus::success;
        usableDefaultCollection(secretService.get(), status, cancellable);
        return status;
    }
    // All or none: the caller tries again while an item stays locked.
    for (GList* node = list.get(); node; node = node->next)
        if (secret_item_get_locked(static_cast<SecretItem*>(node->data)))
            return SecretStatus::interactionNotAllowed;
    for (GList* node = list.get(); node; node = node->next) {
        GError* raw = nullptr;
        if (!secret_item_delete_sync(static_cast<SecretItem*>(node->data), cancellable, &raw)) {
            error.reset(raw);
            return reportFailure("delete", error);
        }
    }
    return SecretStatus::success;
}

int SecretServiceItemStore::createDefaultCollection(std::stop_token stop) {
    if (inHandover())
        return SecretStatus::serviceGone;
    {
        const CallDeadline deadline(m_callTimeout, stop, noAnswerLine());
        ErrorPtr error;
        ServicePtr secretService = openService(error, deadline.cancellable());
        if (!secretService)
            return stop.stop_requested() ? SecretStatus::userCanceled : reportFailure("connection", error);
        // Another program may have made one since the caller looked.
        int status = SecretStatus::success;
        if (usableDefaultCollection(secretService.get(), status, deadline.cancellable()) ||
            status != SecretStatus::noDefaultCollection)
            return stop.stop_requested() ? SecretStatus::userCanceled : status;
    }
    // The label and alias libsecret gives the collection it makes when a program stores an item
    // with none to store it in.
    return SecretServicePrompt::createCollection(
        "Default keyring", SECRET_COLLECTION_DEFAULT, stop,
        [handover = m_handover](const QString& oldOwner, const QString& newOwner) {
            if (handover)
                handover->ownerChanged(oldOwner, newOwner);
        });
}

} // namespace pastframe
