/*
 * Turns the restore state into packet bytes and back: encoding leaves out the desk's private key,
 * and decoding checks the shape of the tree before a caller gets it.
 */
#include "session/restore_file.h"

#include "base/exception.h"

namespace qor_tesna {
namespace {

// The members taken from the session tree, each an object or null.
constexpr const char* tree_members[] = {"session_params", "connect_params", "reconnect_params",
                                        "external_params", "app_run", "app_on"};

vopa::exception malformed(const std::string& why) {
  vopa::exception e = vopa::exception::function("restore_file");
  e.stream() << ": " << why;
  return e;
}

}  // namespace

vopa::netbuf encode_restore_file(qorjson::element state) {
  // Both lookups may give null, so a state without session_params or without the key skips the
  // removal.
  if (const qorjson::element* params = state.c_get("session_params");
      params && params->c_get("desk_private_key")) {
    state["session_params"].reset("desk_private_key");
  }
  vopa::netbuf bytes;
  state.push(bytes);
  return bytes;
}

qorjson::element decode_restore_file(const std::string& bytes) {
  vopa::netbuf buffer;
  buffer.append(bytes);
  qorjson::element state;
  state.pop(buffer, false);
  // The element is taken from the end of the buffer, so whatever is left over lay in front of it.
  if (!buffer.empty()) throw malformed("bytes before the element");
  if (state.kind() != qorjson::kind_object) throw malformed("not an object");
  for (const char* member : tree_members) {
    const qorjson::element* value = state.c_get(member);
    // An absent member passes as well as a null one.
    if (value && value->kind() != qorjson::kind_object && value->kind() != qorjson::kind_null)
      throw malformed(std::string(member) + " is not an object");
  }
  return state;
}

}  // namespace qor_tesna
