/*
 * Works out from a reply whether the session token changes, and applies such a change to the
 * session parameters.
 */
#include "relay/webapi2_return_data.h"

namespace vopa::webapi2 {

namespace {

// Null means either a missing path or a value that is not a string; callers that must tell these
// apart test the path first.
const std::string* text_at(const qorjson::element& result, const char* path) {
  const qorjson::element* e = result.c_get(path);
  return e && e->kind() == qorjson::kind_string ? e->c_string() : nullptr;
}

}  // namespace

void process_return_data(const qorjson::element& result, const std::string& method, bool& changed,
                         const std::string*& token) {
  changed = false;
  token = nullptr;
  if (method == "utils/login/1") {
    if (result.c_get("data.sid")) {
      token = text_at(result, "data.sid");
      changed = true;
    }
  } else {
    // A logout counts as a change whatever the reply holds.
    changed = method == "utils/logout/1";
    if (result.c_get("result.hs")) {
      token = text_at(result, "result.hs");
      changed = true;
    } else if (const std::string* error = text_at(result, "result.errors._");
               error && *error == "/webapi/invalid-session") {
      changed = true;
    }
  }
  // changed stays true here, so a login reply with an empty "data.sid" clears the token.
  if (token && token->empty()) token = nullptr;
}

void process_return_data_hs(std::map<std::string, std::string>& params, const std::string* token) {
  if (token)
    params["hs"] = *token;
  else
    params.erase("hs");
}

}  // namespace vopa::webapi2
