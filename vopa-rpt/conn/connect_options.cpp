#include "conn/connect_options.h"

#include <atomic>
#include <set>
#include <vector>

#include "base/exception.h"
#include "base/fmt.h"
#include "log/errlog.h"
#include "settings/config_listing.h"
#include "settings/config_store.h"
#include "settings/secure_values.h"

namespace vopa {
namespace {

const char log_area[] = "connect options";
const char password_name[] = "http_proxy_password";

std::atomic<void (*)()> removal_hook{nullptr};

// Where one product's options live.
struct options_folder {
  explicit options_folder(const std::string& product)
      : location(product.empty() ? riro::LocalMachine : riro::CurrentUser),
        folder(product.empty() ? std::string("AutoTransport/Connect options")
                               : product + "/Connect options") {}

  std::string setting(const std::string& name) const { return folder + "/" + name; }

  riro::StorageLocation location;
  std::string folder;
};

void log_line(const std::string& text) { errlog(log_area).log(0, text); }

// What the log may show of an option's value: nothing of the password.
const std::string& shown(const std::string& name, const std::string& value) {
  static const std::string hidden;
  return name == password_name ? hidden : value;
}

std::map<std::string, std::string> read_stored(const options_folder& where) {
  std::map<std::string, std::string> stored;
  riro::list_config_values_ex(where.location, where.folder, stored);
  if (!stored.contains(password_name)) {
    std::string password = riro::get_secure_value(where.location, where.setting(password_name));
    if (!password.empty()) stored[password_name] = std::move(password);
  }
  return stored;
}

// Deletes every stored value the new set did not write, sub-keys (which
// hold no options) and the plain password setting of earlier versions, which
// is never written and so never among them.
void remove_others(const options_folder& where, const std::set<std::string>& written) {
  std::map<std::string, std::string> stored;
  riro::list_config_values_ex(where.location, where.folder, stored);
  for (const auto& entry : stored)
    if (!written.contains(entry.first))
      riro::delete_config_storage(where.location, where.setting(entry.first));
  std::vector<std::string> sub_keys;
  riro::list_config_keys_ex(where.location, where.folder, sub_keys);
  for (const std::string& name : sub_keys)
    riro::delete_config_storage(where.location, where.setting(name));
  // Also when it could not be read, and so was not listed.
  riro::delete_config_storage(where.location, where.setting(password_name));
}

}  // namespace

void import_connect_options(std::map<std::string, std::string>& options,
                            const std::string& product) {
  try {
    const options_folder where(product);
    const std::map<std::string, std::string> stored = read_stored(where);
    if (stored.empty()) return;
    log_line(format("importing %1% options for product [%2%]", stored.size(), product));
    for (const auto& [name, value] : stored) {
      const auto given = options.find(name);
      if (given != options.end()) {
        log_line(format(" .. ignoring [%1%]=[%2%], using specified: [%3%]", name,
                        shown(name, value), shown(name, given->second)));
      } else if (!value.empty()) {
        options[name] = value;
        log_line(format(" .. using [%1%]=[%2%]", name, shown(name, value)));
      } else {
        log_line(format(" .. ignoring [%1%]=[%2%]", name, shown(name, value)));
      }
    }
  } catch (const std::exception&) {
    // The options taken so far stay; the selection works without the rest.
  }
}

void store_connect_options(const std::map<std::string, std::string>& options,
                           const std::string& product) {
  const options_folder where(product);
  std::set<std::string> written;
  std::string password;
  for (const auto& [name, value] : options) {
    if (value.empty()) continue;
    if (name == password_name) {
      password = value;
      continue;
    }
    riro::set_config_string_ex(where.location, where.setting(name), value, riro::Persistent);
    written.insert(name);
  }
  // An empty password removes the keychain's.
  riro::set_secure_value(where.location, where.setting(password_name), password);

  if (void (*hook)() = removal_hook.load()) hook();
  remove_others(where, written);

  // The keychain logs its own failures; the caller learns of them here.
  if (!password.empty() &&
      riro::get_secure_value(where.location, where.setting(password_name)) != password)
    throw exception::function("store_connect_options");
}

void set_connect_options_removal_hook(void (*hook)()) { removal_hook.store(hook); }

}  // namespace vopa
