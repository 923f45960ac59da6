/*
 * Stands in for a state node so that a test can choose how calls end and then read back what was
 * asked. The overrides, apart from version() and clone(), go through note(), which records the
 * call before it throws or answers, so failing calls are listed too. Values, handlers and watchers
 * passed in are neither kept nor recorded. The settings and the call list are plain members
 * without a lock, so calls and changes to them must not overlap between threads.
 */
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "json/element.h"
#include "plugin_abi/self_counted.h"
#include "plugin_abi/state_ifc.h"
#include "plugin_abi/xapi_fut.h"
#include "plugin_abi/xapi_in_element.h"
#include "plugin_abi/xapi_in_string.h"
#include "plugin_abi/xapi_out_element.h"
#include "plugin_abi/xapi_out_string.h"
#include "plugin_abi/xapi_settings_origin.h"

namespace qor_test {

// A node of the state tree as another module would implement it, for the
// failures the real tree does not produce: it records each operation as
// "<op> <key>" with the references held on it during the call, answers
// `answer` (or throws the integer 7 with `throws`), and for the settings
// reads hands out `value`, `text` and `found` before answering.
class node_double final : public plugin_abi::self_counted<plugin_abi::state_ifc> {
 public:
  struct call {
    std::string what;
    // Read while the call is running, so it shows whether the caller holds a reference on the node
    // for that time.
    std::int32_t references;
    // Also add for notify and fallback for invoke; false for calls that have no such argument.
    bool flag;  // add for manage, the flag for set
    plugin_abi::settings_origin origin = plugin_abi::DefaultValue;
  };

  std::int32_t answer = 0;
  bool throws = false;
  qorjson::element value;
  std::string text;
  plugin_abi::settings_origin found = plugin_abi::DefaultValue;
  std::vector<call> calls;

  std::int32_t version() override { return interface_version; }
  state_ifc* get_state_ifc(key_view path) override {
    // The null result is the same whatever `answer` says; only `throws` changes how this call
    // ends.
    note("below", path);
    return nullptr;
  }
  state_ifc* clone() override { return nullptr; }
  std::int32_t state_set(key_view key, element_in, bool flag) override {
    return note("set", key, flag);
  }
  std::int32_t state_get(key_view key, element_out out) override {
    const std::int32_t r = note("get", key);
    // Written only on success, unlike in the settings reads below: with `answer` 1 the caller's
    // element stays as it was.
    if (r == 0) out.set(value);
    return r;
  }
  std::int32_t state_get_size(key_view key) override { return note("size", key); }
  std::int32_t state_del(key_view key) override { return note("del", key); }
  std::int32_t state_notify_manage(key_view key, plugin_abi::state_notify_ifc*, bool add,
                                   bool) override {
    return note("notify", key, add);
  }
  std::int32_t state_callback_manage_v1(key_view key, plugin_abi::state_callback_ifc*,
                                        bool add) override {
    return note("manage_v1", key, add);
  }
  void state_callback_invoke_v1(key_view key, element_in, const element_fut&) override {
    // The future is left alone, so the caller's result stays unfinished.
    note("invoke_v1", key);
  }
  std::int32_t state_callback_manage(key_view key, plugin_abi::state_callback_ifc*, bool add,
                                     bool wildcard) override {
    // The one flag already holds add, so the wildcard goes into the name, as in "manage_wildcard
    // k".
    return note(wildcard ? "manage_wildcard" : "manage", key, add);
  }
  // There is no key here, so the recorded text is "settings_init" and a trailing space.
  std::int32_t state_settings_init() override { return note("settings_init", key_view(&empty)); }
  std::int32_t state_settings_get_str(key_view key, xapi_out<std::string> out, origin_in asked,
                                      origin_out origin) override {
    // Noted first, so a throw leaves the outputs alone, while any returned answer, even a failure,
    // comes with both of them filled in.
    const std::int32_t r = note("settings_get_str", key, false, asked.get());
    out.assign(text);
    origin.set(found);
    return r;
  }
  std::int32_t state_settings_set_str(key_view key, xapi_in<std::string>, origin_in origin) override {
    return note("settings_set_str", key, false, origin.get());
  }
  std::int32_t state_settings_get(key_view key, element_out out, origin_in asked,
                                  origin_out origin) override {
    const std::int32_t r = note("settings_get", key, false, asked.get());
    out.set(value);
    origin.set(found);
    return r;
  }
  std::int32_t state_settings_set(key_view key, element_in, origin_in origin) override {
    return note("settings_set", key, false, origin.get());
  }
  std::int32_t state_settings_erase(key_view key, origin_in origin) override {
    return note("settings_erase", key, false, origin.get());
  }
  void state_callback_invoke(key_view key, element_in, const element_fut& result,
                             bool fallback) override {
    note("invoke", key, fallback);
    // The call fails with this text whatever `answer` is; with `throws` the exception leaves first
    // and the future is not touched.
    result.set_exception("double");
  }

 private:
  std::int32_t note(const char* op, key_view key, bool flag = false,
                    plugin_abi::settings_origin origin = plugin_abi::DefaultValue) {
    // Must come before the throw, or failing calls would be missing from the list.
    calls.push_back({std::string(op) + " " + key.str(), references(), flag, origin});
    if (throws) throw 7;
    return answer;
  }

  // The key view is made from a pointer, so settings_init needs a string that exists for the
  // length of the call.
  const std::string empty;
};

using node_double_handle = vopa_abi::refc_obj<node_double>;

}  // namespace qor_test
