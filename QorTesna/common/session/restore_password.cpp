/*
 * Moves a proxy password out of a session's state and into a per-user keychain item. A saving
 * caller strips the state with take_restore_password, then passes the result to
 * keep_restore_password. Reading and deleting find the item again only by the same session id.
 */
#include "session/restore_password.h"

#include "settings/secure_values.h"
#include "text/hex.h"

namespace qor_tesna {
namespace {

constexpr const char* password_option = "http_proxy_password";

// Hexadecimal keeps a slash in the id from adding a level: "ab" gives
// "restore/6162/http_proxy_password".
std::string item_key(const std::string& session_id) {
  return "restore/" + riro::hexcode(session_id) + "/" + password_option;
}

}  // namespace

bool names_proxy_user(const qorjson::element& state) {
  return !state.c_get_value_auto("connect_params.http_proxy_user", nullptr, std::string()).empty();
}

std::string take_restore_password(qorjson::element& state) {
  const std::string password =
      state.c_get_value_auto(std::string("connect_params.") + password_option, nullptr, std::string());
  // The value must be read before this loop, which removes both copies even when no proxy user is
  // named.
  for (const char* group : {"connect_params", "app_on.load.connect"}) {
    const std::string key = std::string(group) + "." + password_option;
    if (state.c_get(key)) state.reset(key);
  }
  return names_proxy_user(state) ? password : std::string();
}

void keep_restore_password(const std::string& session_id, const std::string& password) {
  if (!password.empty()) riro::set_secure_value(riro::CurrentUser, item_key(session_id), password);
}

std::string kept_restore_password(const std::string& session_id) {
  return riro::get_secure_value(riro::CurrentUser, item_key(session_id));
}

void forget_restore_password(const std::string& session_id) {
  riro::delete_secure_value(riro::CurrentUser, item_key(session_id));
}

}  // namespace qor_tesna
