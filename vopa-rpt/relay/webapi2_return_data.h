#pragma once

#include <map>
#include <string>

#include "json/element.h"

namespace vopa::webapi2 {

// What a reply does to the session token. `changed` tells whether it does
// anything; `token` then points at the new token inside `result`, or is null
// when the token is cleared:
// - "utils/login/1": "data.sid" sets it (a non-string clears it); nothing
//   else is read.
// - any other method: "result.hs" sets it (a non-string clears it); else the
//   error "result.errors._" == "/webapi/invalid-session" clears it; a
//   "utils/logout/1" reply without "result.hs" clears it too.
// An empty token counts as none.
void process_return_data(const qorjson::element& result, const std::string& method, bool& changed,
                         const std::string*& token);

// Puts the token into the session parameters as "hs", or removes "hs".
void process_return_data_hs(std::map<std::string, std::string>& params, const std::string* token);

}  // namespace vopa::webapi2
