/*
 * Forwards typed calls on one state node to its cross-module interface and turns the status codes
 * into C++ results. The usual path takes an extra reference with hold, wraps arguments in views
 * over the caller's or local variables, calls the node and reads status 0 as success. Since the
 * views only point at those variables, these must outlive the call. Add and delete operations for
 * sinks and handlers meet in one manage method each. Handler calls differ: their outcome arrives
 * through a future instead of a status.
 */
#include "plugin_state/state.h"

#include "plugin_abi/xapi_fut.h"
#include "plugin_abi/xapi_in_element.h"
#include "plugin_abi/xapi_in_string.h"
#include "plugin_abi/xapi_out_element.h"
#include "plugin_abi/xapi_out_string.h"
#include "plugin_abi/xapi_settings_origin.h"

namespace plugin {

namespace {

using key_view = xapi_in<std::string>;
using element_in = xapi_in<qorjson::element>;
using element_out = xapi_out<qorjson::element>;
using origin_in = xapi_in<plugin_abi::settings_origin>;
using origin_out = xapi_out<plugin_abi::settings_origin>;

}  // namespace

state::state(plugin_abi::state_ifc* node) : ifc(node) {}

// Constructs a temporary handle and assigns it, so rebinding to the node already bound cannot drop
// its count to zero in between.
void state::state_init(plugin_abi::state_ifc* node) {
  // The new node's reference is taken before the old one is given back.
  ifc = vopa_abi::refc_obj<plugin_abi::state_ifc>(node);
}

// Makes a second handle instead of using ifc directly: a call may lead back to code that rebinds
// this accessor, and the node must outlast that. As a temporary in a return statement, the handle
// lives until the whole expression, status comparison included, is evaluated.
vopa_abi::refc_obj<plugin_abi::state_ifc> state::hold() const {
  return vopa_abi::refc_obj<plugin_abi::state_ifc>(ifc.get());
}

plugin_abi::state_ifc* state::get_state_ifc(const std::string& path) const {
  return hold()->get_state_ifc(key_view(&path));
}

// Status 0 alone means out was filled; with any other status callers should not use what out
// holds.
bool state::state_get(const std::string& key, qorjson::element& out) const {
  return hold()->state_get(key_view(&key), element_out(&out)) == 0;
}

qorjson::element state::state_get_raw(const std::string& key) const {
  qorjson::element value;
  // A fresh element is returned on failure, so nothing the failed call may have left in value gets
  // out.
  if (!state_get(key, value)) return qorjson::element();
  return value;
}

std::int32_t state::state_get_size(const std::string& key) const {
  return hold()->state_get_size(key_view(&key));
}

bool state::state_set(const std::string& key, const qorjson::element& value, bool flag) const {
  return hold()->state_set(key_view(&key), element_in(&value), flag) == 0;
}

bool state::state_del(const std::string& key) const {
  return hold()->state_del(key_view(&key)) == 0;
}

bool state::state_notify_add(const std::string& key,
                             const vopa_abi::refc_obj<plugin_abi::state_notify_ifc>& sink,
                             bool initial) const {
  return state_notify_manage(key, sink, true, initial);
}

bool state::state_notify_del(const std::string& key,
                             const vopa_abi::refc_obj<plugin_abi::state_notify_ifc>& sink) const {
  // A removal has no first notification to ask for, so initial is fixed to false.
  return state_notify_manage(key, sink, false, false);
}

bool state::state_notify_manage(const std::string& key,
                                const vopa_abi::refc_obj<plugin_abi::state_notify_ifc>& sink,
                                bool add, bool initial) const {
  auto node = hold();
  // The sink crosses as a bare pointer; the caller's handle keeps it alive during the call.
  return node->state_notify_manage(key_view(&key), sink.get(), add, initial) == 0;
}

bool state::state_callback_add(
    const std::string& key, const vopa_abi::refc_obj<plugin_abi::state_callback_ifc>& handler) const {
  return state_callback_manage(key, handler, true);
}

bool state::state_callback_del(
    const std::string& key, const vopa_abi::refc_obj<plugin_abi::state_callback_ifc>& handler) const {
  return state_callback_manage(key, handler, false);
}

bool state::state_callback_manage(const std::string& key,
                                  const vopa_abi::refc_obj<plugin_abi::state_callback_ifc>& handler,
                                  bool add) const {
  auto node = hold();
  // The last argument is fixed to false for adding and removing alike, so callers of this class
  // cannot vary it.
  return node->state_callback_manage(key_view(&key), handler.get(), add, false) == 0;
}

// Creates the future here, lends it to the tree through a view and returns it, possibly before it
// has an answer. No status is read, so callers learn of a refusal or failure only from the future.
vopa::fut<qorjson::element> state::state_callback_invoke(const std::string& key,
                                                         const qorjson::element& value,
                                                         bool fallback) const {
  auto node = hold();
  vopa::fut<qorjson::element> result;
  {
    // The view holds one reference to result; whoever answers later keeps a
    // copy of it, so it can go when the call returns.
    const xapi_fut<qorjson::element> view(&result);
    node->state_callback_invoke(key_view(&key), element_in(&value), view, fallback);
  }
  return result;
}

void state::state_settings_init() const { hold()->state_settings_init(); }

std::string state::state_settings_get_str(const std::string& key) const {
  auto node = hold();
  std::string text;
  // DefaultValue as the asked origin means any origin. The origin that served the text lands in
  // found and is dropped, as this method has no way to report it.
  const plugin_abi::settings_origin asked = plugin_abi::DefaultValue;
  plugin_abi::settings_origin found = asked;
  if (node->state_settings_get_str(key_view(&key), xapi_out<std::string>(&text), origin_in(&asked),
                                   origin_out(&found)) != 0) {
    return std::string();
  }
  return text;
}

qorjson::element state::state_settings_get(const std::string& key,
                                           plugin_abi::settings_origin* origin) const {
  auto node = hold();
  // The asked origin is copied and the answer goes to a separate variable, so the node never
  // writes to the caller's *origin directly. With a null origin, asked becomes DefaultValue and
  // found is discarded.
  const plugin_abi::settings_origin asked = origin ? *origin : plugin_abi::DefaultValue;
  plugin_abi::settings_origin found = asked;
  qorjson::element value;
  if (node->state_settings_get(key_view(&key), element_out(&value), origin_in(&asked),
                               origin_out(&found)) != 0) {
    return qorjson::element();
  }
  // Reached only after status 0, which is what keeps *origin unchanged on failure.
  if (origin) *origin = found;
  return value;
}

bool state::state_settings_set(const std::string& key, const qorjson::element& value,
                               plugin_abi::settings_origin origin) const {
  // The view points at the by-value parameter origin, which lives until the method returns.
  return hold()->state_settings_set(key_view(&key), element_in(&value), origin_in(&origin)) == 0;
}

bool state::state_settings_erase(const std::string& key, plugin_abi::settings_origin origin) const {
  return hold()->state_settings_erase(key_view(&key), origin_in(&origin)) == 0;
}

}  // namespace plugin
