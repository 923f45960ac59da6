#pragma once

#include <string>
#include <string_view>

namespace qor_tesna {

// Connect options and per-event option strings may carry credentials (a
// proxy password, a login token). Their log lines show the values of such
// keys as "<redacted>".

// Whether a parameter name names a secret: it contains "pass", "pwd",
// "token", "secret" or "key", in any case.
bool is_secret_key(std::string_view name);

// "&"-separated "="-joined pairs as written, with the text after the first
// "=" of every pair whose decoded name is a secret key replaced by
// "<redacted>".
std::string redact_query(std::string_view query);

// An option string ("page?query", or a bare query) with its query redacted.
std::string redact_option_string(std::string_view option);

}  // namespace qor_tesna
