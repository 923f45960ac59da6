/*
 * Maps the four secure-value calls onto the keychain store. Each call checks the key, fills in the
 * default service and looks the item up through look_up, so a missing item leaves a log line as
 * well. Setting an empty value goes through delete_secure_value.
 */
#include "settings/secure_values.h"

#include "log/errlog.h"
#include "base/exception.h"
#include "base/fmt.h"
#include "settings/secret_backend.h"

namespace riro {

namespace {

constexpr char default_service[] = "Kestrovan";

// Returns a reference to the static or to the caller's own string, so the result must not outlive
// the argument.
const std::string& service_or_default(const std::string& service) {
  static const std::string fallback = default_service;
  return service.empty() ? fallback : service;
}

void require_key(const std::string& key, const char* operation) {
  if (key.empty()) throw vopa::exception::function(operation);
}

// Logs the key and the keychain's message; the secret value is not passed in.
void log_failure(const char* what, const std::string& key, const platform::secret_outcome& outcome) {
  vopa::errlog("secure_storage")
      .log(0, vopa::format(std::string("keychain ") + what + " for %1% failed with message: %2%", key,
                           outcome.message));
}

// Looks the item up, logging when that fails (a missing item included).
platform::secret_outcome look_up(platform::secret_store& store, const std::string& key,
                                 const std::string& service, std::string* password) {
  platform::secret_outcome found = store.find(service, key, password);
  if (!found.ok()) log_failure("query", key, found);
  return found;
}

}  // namespace

std::string get_secure_value(StorageLocation, const std::string& key, const std::string& service) {
  require_key(key, "get_secure_value");
  std::string password;
  if (!look_up(*secret_backend(), key, service_or_default(service), &password).ok()) return "";
  return password;
}

void set_secure_value(StorageLocation location, const std::string& key, const std::string& value,
                      const std::string& service) {
  require_key(key, "set_secure_value");
  if (value.empty()) {
    delete_secure_value(location, key, service);
    return;
  }
  // One pointer serves both the lookup and the save, so a set_secret_backend call in between
  // cannot split them over two stores.
  const auto store = secret_backend();
  const std::string& name = service_or_default(service);
  // Only the word in a later failure message depends on this: "update" for an item that was found,
  // "set" otherwise. The save is tried either way.
  const bool existed = look_up(*store, key, name, nullptr).ok();
  const platform::secret_outcome saved = store->save(name, key, value);
  if (!saved.ok()) log_failure(existed ? "update" : "set", key, saved);
}

bool delete_secure_value(StorageLocation, const std::string& key, const std::string& service) {
  require_key(key, "delete_secure_value");
  const auto store = secret_backend();
  const std::string& name = service_or_default(service);
  // A failed lookup ends here, so remove is called only for an item that was just found.
  if (!look_up(*store, key, name, nullptr).ok()) return false;
  const platform::secret_outcome removed = store->remove(name, key);
  if (!removed.ok()) log_failure("update", key, removed);
  return removed.ok();
}

bool exists_secure_value(StorageLocation, const std::string& key, const std::string& service) {
  require_key(key, "exists_secure_value");
  std::string password;
  return look_up(*secret_backend(), key, service_or_default(service), &password).ok() &&
         !password.empty();
}

}  // namespace riro
