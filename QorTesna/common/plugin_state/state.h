#pragma once

#include <cstdint>
#include <string>
#include <type_traits>

#include "json/element.h"
#include "json/typed_value.h"
#include "plugin_abi/refc_obj.h"
#include "plugin_abi/settings_origin.h"
#include "plugin_abi/state_callback_ifc.h"
#include "plugin_abi/state_ifc.h"
#include "plugin_abi/state_notify_ifc.h"
#include "runtime/fut.h"
#include "runtime/refc_obj.h"

namespace plugin {

// Typed access to one node of the state tree through its cross-module
// interface. Every module carries its own copy of this class and works with
// its own values; only adapters over them cross to the tree.
//
// Every operation on an unbound accessor throws the integer 1 (not a
// vopa::exception), like an empty vopa_abi::refc_obj. Failures the tree
// reports do not throw: they give false, a null element or an empty text.
// Each call keeps the node alive with a reference of its own while it runs.
class state : public vopa::refc_obj_class {
 public:
  state() = default;
  // Null leaves the accessor unbound.
  explicit state(plugin_abi::state_ifc* node);

  // Binds to node (one reference), giving back the node bound before; null
  // unbinds.
  void state_init(plugin_abi::state_ifc* node);

  // The node at path below this one, new and without a reference: the
  // caller binds a state to it, which takes one.
  plugin_abi::state_ifc* get_state_ifc(const std::string& path) const;

  bool state_get(const std::string& key, qorjson::element& out) const;
  // The value converted by qorjson::simplify; false (and out untouched) when
  // the key cannot be read or its value does not convert.
  template <class T>
  bool state_get(const std::string& key, T& out) const {
    qorjson::element value;
    if (!state_get(key, value)) return false;
    return qorjson::simplify(&value, out);
  }
  // The value, or a null element when it cannot be read.
  qorjson::element state_get_raw(const std::string& key) const;
  // Members of an object or items of an array at key, else 0.
  std::int32_t state_get_size(const std::string& key) const;

  // flag goes to the tree unchanged (the tree does not read it).
  bool state_set(const std::string& key, const qorjson::element& value, bool flag) const;
  bool state_set(const std::string& key, const qorjson::encode& value, bool flag) const {
    return state_set(key, static_cast<const qorjson::element&>(value), flag);
  }
  // Texts become strings; integers, bools (0 or 1) and enumerations (their
  // integer value) become numbers.
  template <class T>
  bool state_set(const std::string& key, const T& value, bool flag) const {
    return state_set(key, encoded(value), flag);
  }
  bool state_del(const std::string& key) const;

  // initial asks the tree to tell the sink once at once when the key
  // already holds a value. The tree takes its own references to the sink;
  // an empty sink throws the integer 1.
  bool state_notify_add(const std::string& key,
                        const vopa_abi::refc_obj<plugin_abi::state_notify_ifc>& sink,
                        bool initial) const;
  bool state_notify_del(const std::string& key,
                        const vopa_abi::refc_obj<plugin_abi::state_notify_ifc>& sink) const;
  bool state_notify_manage(const std::string& key,
                           const vopa_abi::refc_obj<plugin_abi::state_notify_ifc>& sink, bool add,
                           bool initial) const;

  // Handlers are registered for exact keys only. An empty handler throws
  // the integer 1.
  bool state_callback_add(const std::string& key,
                          const vopa_abi::refc_obj<plugin_abi::state_callback_ifc>& handler) const;
  bool state_callback_del(const std::string& key,
                          const vopa_abi::refc_obj<plugin_abi::state_callback_ifc>& handler) const;
  bool state_callback_manage(const std::string& key,
                             const vopa_abi::refc_obj<plugin_abi::state_callback_ifc>& handler,
                             bool add) const;
  // The answer of key's handler, now or later. With fallback the tree hands
  // a call that no handler takes to the program's handler of unhandled
  // calls; without it such a call fails with the tree's text.
  vopa::fut<qorjson::element> state_callback_invoke(const std::string& key,
                                                    const qorjson::element& value,
                                                    bool fallback) const;

  // Makes the layered settings of this node reachable.
  void state_settings_init() const;
  // The setting as text from any origin; "" when the node's settings are
  // not set up or the setting is missing.
  std::string state_settings_get_str(const std::string& key) const;
  // Asks for *origin (any origin when origin is null). On success *origin,
  // when given, becomes the origin that served the value; on failure the
  // result is a null element and *origin stays.
  qorjson::element state_settings_get(const std::string& key,
                                      plugin_abi::settings_origin* origin) const;
  bool state_settings_set(const std::string& key, const qorjson::element& value,
                          plugin_abi::settings_origin origin) const;
  bool state_settings_erase(const std::string& key, plugin_abi::settings_origin origin) const;

  // The bound node; empty while unbound.
  vopa_abi::refc_obj<plugin_abi::state_ifc> ifc;

 private:
  // A reference to the bound node for the length of one call.
  vopa_abi::refc_obj<plugin_abi::state_ifc> hold() const;

  template <class T>
  static qorjson::element encoded(const T& value) {
    if constexpr (std::is_same_v<T, bool>) {
      return qorjson::encode(value ? 1 : 0);
    } else if constexpr (std::is_enum_v<T> || std::is_integral_v<T>) {
      return qorjson::encode(static_cast<long long>(value));
    } else {
      return qorjson::encode(value);
    }
  }
};

}  // namespace plugin
