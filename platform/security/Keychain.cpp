#include "platform/security/Keychain.h"

#include <libsecret/secret.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/foundation/UserDefaults.h"

namespace platform {

namespace {

std::mutex& callMutex() {
    static std::mutex m;
    return m;
}

constexpr const char* kCallTimeoutKey = "KeychainCallTimeout";  // milliseconds
constexpr std::chrono::milliseconds kDefaultCallTimeout{15000};

const SecretSchema* itemSchema() {
    static const SecretSchema schema = {
        "org.plexodrive.GenericPassword",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"accessGroup", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"generic", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &schema;
}

// A cancellable that cancels itself when the call timeout passes, so that no libsecret call
// (each runs its own main loop) can block longer than that.
class Deadline {
public:
    explicit Deadline(std::chrono::milliseconds timeout) : cancellable_(g_cancellable_new()) {
        try {
            watchdog_ = std::thread([this, timeout] {
                std::unique_lock lock(mutex_);
                if (!cv_.wait_for(lock, timeout, [this] { return done_; })) g_cancellable_cancel(cancellable_);
            });
        } catch (const std::system_error&) {
            // Without a watchdog no call could be bounded: do not make one.
            g_cancellable_cancel(cancellable_);
        }
    }
    ~Deadline() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        cv_.notify_all();
        if (watchdog_.joinable()) watchdog_.join();
        g_object_unref(cancellable_);
    }
    GCancellable* cancellable() const { return cancellable_; }

private:
    GCancellable* cancellable_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread watchdog_;
};

struct ErrorHolder {
    GError* error = nullptr;
    ~ErrorHolder() {
        if (error) g_error_free(error);
    }
    GError** out() { return &error; }
};

struct AttributeTable {
    GHashTable* table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
    ~AttributeTable() { g_hash_table_unref(table); }
    void set(const char* name, const std::string& value) {
        g_hash_table_replace(table, g_strdup(name), g_strdup(value.c_str()));
    }
};

struct ItemList {
    GList* items = nullptr;
    ~ItemList() { g_list_free_full(items, g_object_unref); }
};

// Status of a failed libsecret call. A locked keychain is an authorisation failure; anything
// from the bus (no bus, no service, no reply, time-out) means the keychain is not available.
int32_t statusFor(const GError* error) {
    if (!error) return KeychainStatus::NotAvailable;
    if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED) return KeychainStatus::AuthFailed;
    if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_ALREADY_EXISTS) return KeychainStatus::DuplicateItem;
    return KeychainStatus::NotAvailable;
}

// D-Bus strings must be UTF-8 without NUL characters.
bool validText(const std::string& s) {
    return s.find('\0') == std::string::npos && g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr);
}

std::string encodeGeneric(const std::vector<uint8_t>& bytes) {
    if (bytes.empty()) return std::string();
    gchar* text = g_base64_encode(bytes.data(), bytes.size());
    std::string out(text);
    g_free(text);
    return out;
}

bool validQuery(const KeychainQuery& q) {
    for (const auto* field : {&q.service, &q.account, &q.accessGroup, &q.label}) {
        if (*field && !validText(**field)) return false;
    }
    return true;
}

void fillAttributes(const KeychainQuery& q, AttributeTable& attrs) {
    if (q.service) attrs.set("service", *q.service);
    if (q.account) attrs.set("account", *q.account);
    if (q.accessGroup) attrs.set("accessGroup", *q.accessGroup);
    if (q.generic) attrs.set("generic", encodeGeneric(*q.generic));
}

std::optional<std::string> attributeOf(GHashTable* attrs, const char* name) {
    auto* value = static_cast<const char*>(g_hash_table_lookup(attrs, name));
    if (!value) return std::nullopt;
    return std::string(value);
}

SecretService* connect(GCancellable* cancellable, int32_t* status) {
    ErrorHolder err;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, cancellable, err.out());
    if (!service) *status = statusFor(err.error);
    return service;
}

int32_t search(SecretService* service, const KeychainQuery& q, SecretSearchFlags flags, GCancellable* cancellable,
               ItemList* out) {
    AttributeTable attrs;
    fillAttributes(q, attrs);
    ErrorHolder err;
    out->items = secret_service_search_sync(service, itemSchema(), attrs.table, flags, cancellable, err.out());
    if (err.error) return statusFor(err.error);
    return out->items ? KeychainStatus::Success : KeychainStatus::ItemNotFound;
}

SecretValue* binaryValue(const std::vector<uint8_t>& data) {
    return secret_value_new(reinterpret_cast<const gchar*>(data.data()), static_cast<gssize>(data.size()),
                            "application/octet-stream");
}

}  // namespace

int32_t Keychain::add(const KeychainQuery& item, const std::vector<uint8_t>& data) {
    if (!validQuery(item)) return KeychainStatus::Param;
    std::lock_guard lock(callMutex());
    Deadline deadline(callTimeout());
    int32_t status = KeychainStatus::Success;
    SecretService* service = connect(deadline.cancellable(), &status);
    if (!service) return status;

    // An item with the same key (absent attributes included) makes this a duplicate.
    KeychainQuery key;
    key.service = item.service;
    key.account = item.account;
    key.accessGroup = item.accessGroup;
    ItemList found;
    status = search(service, key, SECRET_SEARCH_ALL, deadline.cancellable(), &found);
    if (status != KeychainStatus::Success && status != KeychainStatus::ItemNotFound) {
        g_object_unref(service);
        return status;
    }
    for (GList* l = found.items; l; l = l->next) {
        GHashTable* attrs = secret_item_get_attributes(SECRET_ITEM(l->data));
        bool same = attributeOf(attrs, "service") == item.service && attributeOf(attrs, "account") == item.account &&
                    attributeOf(attrs, "accessGroup") == item.accessGroup;
        g_hash_table_unref(attrs);
        if (same) {
            g_object_unref(service);
            return KeychainStatus::DuplicateItem;
        }
    }

    AttributeTable attrs;
    fillAttributes(item, attrs);
    std::string label = item.label ? *item.label : (item.account.value_or("") + (item.service ? " (" + *item.service + ")" : ""));
    if (label.empty()) label = "PlexoDrive item";
    // The item goes into the default collection; where that alias names no collection (a
    // keyring that was never set up) into the service's session collection, which lives in the
    // service's memory only. Items are created without replacing: the service would otherwise
    // replace any item whose attributes include ours.
    SecretValue* value = binaryValue(data);
    status = KeychainStatus::Success;
    SecretCollection* collection = nullptr;
    for (const char* alias : {SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_SESSION}) {
        if (item.kept && alias == std::string(SECRET_COLLECTION_SESSION)) break;
        ErrorHolder err;
        collection = secret_collection_for_alias_sync(service, alias, SECRET_COLLECTION_NONE, deadline.cancellable(),
                                                      err.out());
        if (collection || err.error) {
            if (err.error) status = statusFor(err.error);
            break;
        }
    }
    if (!collection && status == KeychainStatus::Success) status = KeychainStatus::NotAvailable;
    if (collection && secret_collection_get_locked(collection)) {
        GList* objects = g_list_append(nullptr, collection);
        ErrorHolder err;
        secret_service_unlock_sync(service, objects, deadline.cancellable(), nullptr, err.out());
        g_list_free(objects);
        // Still locked: the unlock was declined (or the call ran out of time).
        if (secret_collection_get_locked(collection)) {
            status = g_cancellable_is_cancelled(deadline.cancellable()) ? KeychainStatus::NotAvailable
                                                                        : KeychainStatus::AuthFailed;
        }
    }
    if (collection && status == KeychainStatus::Success) {
        ErrorHolder err;
        SecretItem* created = secret_item_create_sync(collection, itemSchema(), attrs.table, label.c_str(), value,
                                                      SECRET_ITEM_CREATE_NONE, deadline.cancellable(), err.out());
        if (created) g_object_unref(created);
        else status = statusFor(err.error);
    }
    if (collection) g_object_unref(collection);
    secret_value_unref(value);
    g_object_unref(service);
    return status;
}

int32_t Keychain::update(const KeychainQuery& query, const std::vector<uint8_t>& data) {
    if (!validQuery(query)) return KeychainStatus::Param;
    std::lock_guard lock(callMutex());
    Deadline deadline(callTimeout());
    int32_t status = KeychainStatus::Success;
    SecretService* service = connect(deadline.cancellable(), &status);
    if (!service) return status;
    ItemList found;
    status = search(service, query, static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK),
                    deadline.cancellable(), &found);
    if (status == KeychainStatus::Success) {
        SecretValue* value = binaryValue(data);
        for (GList* l = found.items; l && status == KeychainStatus::Success; l = l->next) {
            ErrorHolder err;
            if (!secret_item_set_secret_sync(SECRET_ITEM(l->data), value, deadline.cancellable(), err.out())) {
                status = statusFor(err.error);
            }
        }
        secret_value_unref(value);
    }
    g_object_unref(service);
    return status;
}

int32_t Keychain::copyMatching(const KeychainQuery& query, std::vector<uint8_t>* data) {
    if (!validQuery(query)) return KeychainStatus::Param;
    std::lock_guard lock(callMutex());
    Deadline deadline(callTimeout());
    int32_t status = KeychainStatus::Success;
    SecretService* service = connect(deadline.cancellable(), &status);
    if (!service) return status;
    ItemList found;
    status = search(service, query, static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS),
                    deadline.cancellable(), &found);
    if (status == KeychainStatus::Success) {
        SecretValue* value = secret_item_get_secret(SECRET_ITEM(found.items->data));
        if (!value) {
            status = secret_item_get_locked(SECRET_ITEM(found.items->data)) ? KeychainStatus::AuthFailed
                                                                           : KeychainStatus::NotAvailable;
        } else {
            gsize length = 0;
            const gchar* bytes = secret_value_get(value, &length);
            if (data) data->assign(reinterpret_cast<const uint8_t*>(bytes), reinterpret_cast<const uint8_t*>(bytes) + length);
            secret_value_unref(value);
        }
    }
    g_object_unref(service);
    return status;
}

int32_t Keychain::remove(const KeychainQuery& query) {
    if (!validQuery(query)) return KeychainStatus::Param;
    std::lock_guard lock(callMutex());
    Deadline deadline(callTimeout());
    int32_t status = KeychainStatus::Success;
    SecretService* service = connect(deadline.cancellable(), &status);
    if (!service) return status;
    AttributeTable attrs;
    fillAttributes(query, attrs);
    ErrorHolder err;
    gboolean removed = secret_service_clear_sync(service, itemSchema(), attrs.table, deadline.cancellable(), err.out());
    g_object_unref(service);
    if (err.error) return statusFor(err.error);
    return removed ? KeychainStatus::Success : KeychainStatus::ItemNotFound;
}

std::string Keychain::messageForStatus(int32_t status) {
    switch (status) {
    case KeychainStatus::Success: return "The keychain call succeeded.";
    case KeychainStatus::Param: return "A keychain call got an invalid parameter.";
    case KeychainStatus::NotAvailable: return "The keychain is not available (no secret service answered).";
    case KeychainStatus::AuthFailed: return "The keychain refused access (it is locked or the unlock was declined).";
    case KeychainStatus::DuplicateItem: return "An item with these attributes is already in the keychain.";
    case KeychainStatus::ItemNotFound: return "No keychain item matches.";
    default: return "Keychain error " + std::to_string(status) + ".";
    }
}

std::chrono::milliseconds Keychain::callTimeout() {
    auto value = UserDefaults::standard().objectForKey(kCallTimeoutKey);
    std::optional<int64_t> count = value ? value->asInt() : std::nullopt;
    if (!count) return kDefaultCallTimeout;
    return std::chrono::milliseconds(*count > 0 ? *count : 1);
}

}  // namespace platform
