#pragma once

#include <string>

#include "http/http_header.h"

namespace xnet {

// The authorization field value "Basic " + Base64(user ":" password).
// Throws vopa::exception "/xnet/set_basic_auth:..." when user holds ':'.
std::string get_basic_auth(const std::string& user, const std::string& password);

// Sets the request's get_field_authorization(proxy) field to
// get_basic_auth; the request is unchanged when that throws.
void set_basic_auth(riro::http& request, bool proxy, const std::string& user,
                    const std::string& password);

}  // namespace xnet
