/*
 * Hands a proxy password from one process to a later one through a per-user keychain item. The
 * storing side cuts the password out of its parameter strings and keeps it under its own process
 * id; the reading side builds the same key from the id it is given. Both sides go through
 * item_key, so a change to the key format must reach both.
 */
#include "errorreport/handover_secret.h"

#include <unistd.h>

#include <atomic>

#include "http/cgi_params.h"
#include "settings/secure_values.h"

namespace vopa {

namespace {

constexpr const char* password_option = "http_proxy_password";

// Set while this process has an item in the keychain.
std::atomic<bool> stored{false};

// For pid "4711" the key is "error_report/4711/http_proxy_password".
std::string item_key(const std::string& pid) {
  return "error_report/" + pid + "/" + password_option;
}

std::string own_key() { return item_key(std::to_string(::getpid())); }

// Takes the password out of one parameter string; true when it held one.
bool take_option(std::string& parameters, std::string& password) {
  cgi_param_map pairs = cgi_parse_param(parameters, '&', '=');
  const auto found = pairs.find(password_option);
  if (found == pairs.end()) return false;
  password = found->second;
  pairs.erase(found);
  parameters = cgi_get_param(pairs, urlencode_unreserved);
  return true;
}

// Ten digits are enough for any 32-bit id, and digits alone keep a "/" or other text from shaping
// the keychain key.
bool is_process_id(const std::string& text) {
  return !text.empty() && text.size() <= 10 &&
         text.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

std::string strip_proxy_password(std::string& connect_options, std::string& reproduce) {
  std::string password;
  take_option(connect_options, password);
  std::string overriding;
  // The option's presence decides, not its content: an empty password in reproduce still replaces
  // one from connect_options.
  if (take_option(reproduce, overriding)) password = overriding;
  return password;
}

void keep_proxy_password(const std::string& password) {
  if (password.empty()) {
    forget_proxy_password();
    return;
  }
  riro::set_secure_value(riro::CurrentUser, own_key(), password);
  stored.store(true);
}

void forget_proxy_password() {
  // The exchange lets just one of several concurrent callers delete, and leaves the keychain alone
  // when nothing was stored.
  if (stored.exchange(false)) riro::delete_secure_value(riro::CurrentUser, own_key());
}

std::string take_proxy_password(const std::string& pid) {
  if (!is_process_id(pid)) return "";
  const std::string key = item_key(pid);
  std::string password = riro::get_secure_value(riro::CurrentUser, key);
  if (!password.empty()) riro::delete_secure_value(riro::CurrentUser, key);
  return password;
}

}  // namespace vopa
