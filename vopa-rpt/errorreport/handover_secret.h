#pragma once

#include <string>

namespace vopa {

// The proxy password of a watched process never goes into the error-report
// hand-over file: the watched process keeps it in the keychain, in an item
// named after its process id, and the upload run started after its crash
// takes it from there.

// Removes the option "http_proxy_password" from both connect-parameter
// strings ('&'-joined "name=value" pairs; a string is rewritten only when it
// held the option) and returns the password that applies: the one of
// reproduce over the one of connect_options.
std::string strip_proxy_password(std::string& connect_options, std::string& reproduce);

// Keeps password in this process's keychain item; an empty password removes
// an item that this process stored before.
void keep_proxy_password(const std::string& password);

// Removes the item that this process stored, if any.
void forget_proxy_password();

// Reads and removes the item of the process with the decimal id pid; "" when
// there is none or pid is not a process id.
std::string take_proxy_password(const std::string& pid);

}  // namespace vopa
