#pragma once

#include <string>

#include "json/element.h"

namespace qor_tesna {

// The proxy password of a session's connect options never goes into its
// restore file. It waits in the keychain, in an item named after the
// session ("restore/" + the session id in hexadecimal +
// "/http_proxy_password"), and the restored start takes it from there. A
// proxy password is used only together with a proxy user, so an item is
// kept only for a state whose "connect_params" name one
// ("http_proxy_user"); the restore file then names the user too.

// Whether the state's "connect_params" name a proxy user.
bool names_proxy_user(const qorjson::element& state);

// Removes "http_proxy_password" from the state's "connect_params" and
// "app_on.load.connect" (the connect options of the command line) and
// returns the one of "connect_params" when they name a proxy user, else "".
std::string take_restore_password(qorjson::element& state);

// Keeps password in the session's item; an empty one keeps nothing.
// Keychain failures are logged; the restored start then goes without it.
void keep_restore_password(const std::string& session_id, const std::string& password);

// The password kept for the session, "" when there is none.
std::string kept_restore_password(const std::string& session_id);

// Removes the session's item.
void forget_restore_password(const std::string& session_id);

}  // namespace qor_tesna
