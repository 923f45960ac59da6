#pragma once

#include <map>
#include <string>

namespace vopa {

// The connect options remembered from the last successful connection, so
// that the next transport selection starts with what worked. They are kept
// in the settings store, one value per option, below the folder
// product + "/Connect options" of the user's settings, or
// "AutoTransport/Connect options" of the system's settings when the product
// is empty. The option "http_proxy_password" is kept only in the keychain,
// as the secure value named folder + "/http_proxy_password".

// Adds each stored option that options does not hold (a name present with
// an empty value counts as held); stored options with empty values are
// skipped. A plain "http_proxy_password" setting left by earlier versions is
// imported too, before the keychain's value. Logs what it does under
// "connect options", never a password. Never throws: a read error ends the
// import with what it has taken so far.
void import_connect_options(std::map<std::string, std::string>& options,
                            const std::string& product);

// Replaces the stored options by the entries of options with non-empty
// values. The new values are written before the names they replace are
// removed, so an interrupted store leaves every value it had or was given.
// The keychain's password is replaced too (removed when options has none),
// and a plain "http_proxy_password" setting is deleted. Throws the function
// exception "store_connect_options", after everything else is done, when the
// keychain did not take the password.
void store_connect_options(const std::map<std::string, std::string>& options,
                           const std::string& product);

// Called by store_connect_options after its writes and before it removes
// what the new set lacks; tests put a hook here that stops a store at that
// point. Null (the default) for none.
void set_connect_options_removal_hook(void (*hook)());

}  // namespace vopa
