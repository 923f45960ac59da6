/*
 * Hands out texts held in a connected handle's state, as pointers into that state and not as
 * copies. The exported getters differ only in the lambda that picks the string; get_text does the
 * locking, the connection test and the output for them. create_connection_def_from_autotransport
 * goes through the same getter as outside callers, then parses the '&'-joined text into a
 * connection_def.
 */
#include "handle/autotransport_getters.h"

#include <string>

#include "base/exception.h"
#include "http/cgi_params.h"
#include "runtime/big_lock.h"

namespace {

// The text of a connected handle that field picks.
template <class Field>
int get_text(autotransport* handle, const char** text, int* length, Field field) noexcept {
  try {
    vopa::big_lock_guard lock;
    autotransport_& state = autotransport::state(handle);
    // The multiplexer is the mark of a connected handle. Testing it before either output is
    // written leaves the caller's variables as they were on 0.
    if (!state.mux) return 0;
    // Must stay a reference, and so must the lambdas' declared return type: c_str() of a copy
    // would dangle as soon as this function returns.
    const std::string& value = field(state);
    if (text) *text = value.c_str();
    if (length) *length = static_cast<int>(value.size());
    return 1;
  } catch (...) {
    return 0;
  }
}

}  // namespace

extern "C" {

int autotransport_get_original(autotransport* handle, const char** text, int* length) {
  return get_text(handle, text, length, [](autotransport_& state) -> const std::string& {
    // An absent key reads as empty, without adding it to the options.
    static const std::string absent;
    const auto found = state.options.find("original");
    return found == state.options.end() ? absent : found->second;
  });
}

int autotransport_get_connection_def(autotransport* handle, const char** text, int* length) {
  return get_text(handle, text, length,
                  [](autotransport_& state) -> const std::string& { return state.connection_def_text; });
}

int autotransport_get_connect_options(autotransport* handle, const char** text, int* length) {
  return get_text(handle, text, length,
                  [](autotransport_& state) -> const std::string& { return state.connect_options; });
}

int autotransport_get_server(autotransport* handle, const char** text, int* length) {
  return get_text(handle, text, length,
                  [](autotransport_& state) -> const std::string& { return state.server; });
}

}  // extern "C"

namespace vopa {

std::unique_ptr<connection_def> create_connection_def_from_autotransport(autotransport* handle) {
  const char* text = nullptr;
  int length = 0;
  if (!autotransport_get_connection_def(handle, &text, &length))
    throw exception::function("create_connection_def_from_autotransport");
  // A result of 1 means that both outputs were set, so text is not null here.
  const cgi_param_map definition =
      cgi_parse_param(std::string(text, static_cast<std::size_t>(length)), '&', '=');
  return std::make_unique<connection_def>(definition, riro::CurrentUser);
}

}  // namespace vopa
