#include "platform/secret_service_store.h"

#include <libsecret/secret.h>
#include <sys/stat.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

namespace {

// New items are generic passwords, as other keychain tools store them; a
// search matches on "service" and "account" alone, so items stored without
// this schema are found too.
const SecretSchema* generic_password_schema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "org.freedesktop.Secret.Generic";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

constexpr char prompt_refused[] =
    "the Secret Service wants to ask the user, and this program never lets it";

struct gobject_unref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using gobject_ptr = std::unique_ptr<T, gobject_unref>;

// Cancels the call's cancellable once the time limit has passed, wherever
// libsecret is waiting by then.
class deadline {
 public:
  explicit deadline(std::chrono::milliseconds limit)
      : m_cancellable(g_cancellable_new()), m_limit(limit), m_watch([this] { watch(); }) {}
  ~deadline() {
    {
      std::lock_guard<std::mutex> hold(m_mutex);
      m_done = true;
    }
    m_wake.notify_one();
    m_watch.join();
  }
  deadline(const deadline&) = delete;
  deadline& operator=(const deadline&) = delete;

  GCancellable* cancellable() const { return m_cancellable.get(); }

  // The message for a failed call: the time-out, when that is what ended it.
  std::string why(const GError* error) const {
    if (g_cancellable_is_cancelled(m_cancellable.get()))
      return "no answer from the Secret Service within " + std::to_string(m_limit.count()) + " ms";
    return error ? error->message : "unknown failure";
  }

 private:
  void watch() {
    std::unique_lock<std::mutex> hold(m_mutex);
    if (!m_wake.wait_for(hold, m_limit, [this] { return m_done; }))
      g_cancellable_cancel(m_cancellable.get());
  }

  gobject_ptr<GCancellable> m_cancellable;
  std::chrono::milliseconds m_limit;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  bool m_done = false;
  std::thread m_watch;  // last: starts once the rest is ready
};

// The thread's default main context for the length of one call. GDBus
// hands the last references of a call's proxies and subscriptions back
// through the context that was the default when they were made; draining our
// own at the end releases them all, the shared connection included, so the
// next call starts afresh (after a restarted bus, too) and nothing piles up
// in a context that this program never runs.
class own_main_context {
 public:
  own_main_context() : m_context(g_main_context_new()) { g_main_context_push_thread_default(m_context); }
  ~own_main_context() {
    while (g_main_context_iteration(m_context, FALSE)) {
    }
    g_main_context_pop_thread_default(m_context);
    g_main_context_unref(m_context);
  }
  own_main_context(const own_main_context&) = delete;
  own_main_context& operator=(const own_main_context&) = delete;

 private:
  GMainContext* m_context;
};

// A service proxy whose prompt handlers fail at once instead of showing
// the service's dialog.
GVariant* refuse_prompt_sync(SecretService*, SecretPrompt*, GCancellable*, const GVariantType*,
                             GError** error) {
  g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, prompt_refused);
  return nullptr;
}

void refuse_prompt_async(SecretService* self, SecretPrompt*, const GVariantType*, GCancellable*,
                         GAsyncReadyCallback callback, gpointer user_data) {
  g_task_report_new_error(self, callback, user_data, reinterpret_cast<gpointer>(&refuse_prompt_async),
                          G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "%s", prompt_refused);
}

GVariant* refuse_prompt_finish(SecretService*, GAsyncResult* result, GError** error) {
  return static_cast<GVariant*>(g_task_propagate_pointer(G_TASK(result), error));
}

void quiet_service_class_init(gpointer klass, gpointer) {
  auto* service_class = static_cast<SecretServiceClass*>(klass);
  service_class->prompt_sync = refuse_prompt_sync;
  service_class->prompt_async = refuse_prompt_async;
  service_class->prompt_finish = refuse_prompt_finish;
}

GType quiet_service_type() {
  static const GType type = [] {
    // Every module that carries this library registers its own type, so the
    // name carries this copy's address.
    char name[64];
    std::snprintf(name, sizeof name, "QorQuietSecretService%p",
                  reinterpret_cast<void*>(&quiet_service_class_init));
    GTypeQuery parent;
    g_type_query(SECRET_TYPE_SERVICE, &parent);
    return g_type_register_static_simple(SECRET_TYPE_SERVICE, g_intern_string(name),
                                         parent.class_size, quiet_service_class_init,
                                         parent.instance_size, nullptr, GTypeFlags(0));
  }();
  return type;
}

// Whether a session bus could be reached without starting one: GLib would
// otherwise try to launch a bus for this process.
bool session_bus_configured() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return false;
  struct stat st;
  const std::string socket = std::string(runtime) + "/bus";
  return ::stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

secret_outcome success() { return {secret_status::ok, ""}; }
secret_outcome failure(std::string message) { return {secret_status::failed, std::move(message)}; }

// One call's conversation with the service: its proxy and time limit.
class conversation {
 public:
  explicit conversation(std::chrono::milliseconds limit) : m_deadline(limit) {}
  ~conversation() {
    if (m_error) g_error_free(m_error);
  }
  conversation(const conversation&) = delete;
  conversation& operator=(const conversation&) = delete;

  // Connects to the service; false with the reason in *why.
  bool open(secret_outcome* why) {
    if (!session_bus_configured()) {
      *why = failure("no D-Bus session bus (DBUS_SESSION_BUS_ADDRESS is not set)");
      return false;
    }
    // The proxy uses GLib's shared session connection. By default GLib ends
    // the whole process when that connection closes; a lost keychain must
    // only fail its calls.
    m_bus.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, cancellable(), &m_error));
    if (!m_bus) return failed(why);
    g_dbus_connection_set_exit_on_close(m_bus.get(), FALSE);
    m_service.reset(secret_service_open_sync(quiet_service_type(), nullptr, SECRET_SERVICE_NONE,
                                             cancellable(), &m_error));
    return m_service ? true : failed(why);
  }

  // Every item with these names, locked or not; false on failure.
  bool search(const std::string& service, const std::string& account,
              std::vector<gobject_ptr<SecretItem>>* items, secret_outcome* why) {
    GHashTable* attributes = names(service, account);
    GList* found = secret_service_search_sync(m_service.get(), nullptr, attributes,
                                              SECRET_SEARCH_ALL, cancellable(), &m_error);
    g_hash_table_unref(attributes);
    if (m_error) {
      g_list_free_full(found, g_object_unref);
      return failed(why);
    }
    for (GList* l = found; l; l = l->next) items->emplace_back(static_cast<SecretItem*>(l->data));
    g_list_free(found);
    return true;
  }

  secret_outcome read(SecretItem* item, std::string* password) {
    if (!secret_item_load_secret_sync(item, cancellable(), &m_error)) return failed();
    SecretValue* value = secret_item_get_secret(item);
    if (!value) return failure("the Secret Service gave no password");
    gsize length = 0;
    const gchar* data = secret_value_get(value, &length);
    password->assign(data, length);
    secret_value_unref(value);
    return success();
  }

  secret_outcome replace(SecretItem* item, const std::string& password) {
    SecretValue* value = text_value(password);
    const bool done = secret_item_set_secret_sync(item, value, cancellable(), &m_error);
    secret_value_unref(value);
    return done ? success() : failed();
  }

  secret_outcome add(const std::string& service, const std::string& account,
                     const std::string& password) {
    gobject_ptr<SecretCollection> collection(secret_collection_for_alias_sync(
        m_service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, cancellable(), &m_error));
    if (m_error) return failed();
    if (!collection) return failure("the Secret Service has no default collection");
    // Unlocking would ask the user for the keyring's password.
    if (secret_collection_get_locked(collection.get()))
      return failure("the default collection of the Secret Service is locked");

    GHashTable* attributes = names(service, account);
    SecretValue* value = text_value(password);
    const std::string label = service + " " + account;
    gobject_ptr<SecretItem> item(secret_item_create_sync(
        collection.get(), generic_password_schema(), attributes, label.c_str(), value,
        SECRET_ITEM_CREATE_REPLACE, cancellable(), &m_error));
    secret_value_unref(value);
    g_hash_table_unref(attributes);
    return item ? success() : failed();
  }

  secret_outcome erase(SecretItem* item) {
    return secret_item_delete_sync(item, cancellable(), &m_error) ? success() : failed();
  }

 private:
  GCancellable* cancellable() const { return m_deadline.cancellable(); }

  secret_outcome failed() {
    secret_outcome out = failure(m_deadline.why(m_error));
    g_clear_error(&m_error);
    return out;
  }
  bool failed(secret_outcome* why) {
    *why = failed();
    return false;
  }

  // The attribute table; it borrows the texts.
  static GHashTable* names(const std::string& service, const std::string& account) {
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
    g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
    return attributes;
  }

  static SecretValue* text_value(const std::string& password) {
    return secret_value_new(password.data(), static_cast<gssize>(password.size()), "text/plain");
  }

  own_main_context m_context;  // first: outlives every object below
  deadline m_deadline;
  gobject_ptr<GDBusConnection> m_bus;
  gobject_ptr<SecretService> m_service;
  GError* m_error = nullptr;
};

// The first item that can be used without unlocking, or null.
SecretItem* first_unlocked(const std::vector<gobject_ptr<SecretItem>>& items) {
  for (const auto& item : items)
    if (!secret_item_get_locked(item.get())) return item.get();
  return nullptr;
}

const secret_outcome missing{secret_status::not_found, "no item with this service and account"};
const char item_locked[] = "the item is locked";

}  // namespace

secret_outcome secret_service_store::find(const std::string& service, const std::string& account,
                                          std::string* password) {
  conversation talk(m_limit);
  secret_outcome why;
  std::vector<gobject_ptr<SecretItem>> items;
  if (!talk.open(&why) || !talk.search(service, account, &items, &why)) return why;
  if (items.empty()) return missing;
  SecretItem* item = first_unlocked(items);
  if (!item) return failure(item_locked);
  return password ? talk.read(item, password) : success();
}

secret_outcome secret_service_store::save(const std::string& service, const std::string& account,
                                          const std::string& password) {
  conversation talk(m_limit);
  secret_outcome why;
  std::vector<gobject_ptr<SecretItem>> items;
  if (!talk.open(&why) || !talk.search(service, account, &items, &why)) return why;
  if (SecretItem* item = first_unlocked(items)) return talk.replace(item, password);
  return talk.add(service, account, password);
}

secret_outcome secret_service_store::remove(const std::string& service, const std::string& account) {
  conversation talk(m_limit);
  secret_outcome why;
  std::vector<gobject_ptr<SecretItem>> items;
  if (!talk.open(&why) || !talk.search(service, account, &items, &why)) return why;
  if (items.empty()) return missing;
  bool locked = false;
  for (const auto& item : items) {
    // Deleting a locked item would ask the user to unlock it first.
    if (secret_item_get_locked(item.get())) {
      locked = true;
      continue;
    }
    secret_outcome erased = talk.erase(item.get());
    if (!erased.ok()) return erased;
  }
  return locked ? failure(item_locked) : success();
}

}  // namespace platform
