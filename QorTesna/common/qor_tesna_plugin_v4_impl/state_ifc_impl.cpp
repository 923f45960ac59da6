/*
 * Implements the state interface that plug-ins use to read, write, watch and call nodes of the
 * configuration tree. Each object is a view fixed at one root path: values go through m_view,
 * callbacks through m_handlers, and all objects share one process-wide handler registry. A handler
 * registered through one object can therefore serve a call made through another. The wrappers
 * result_of and guarded_new turn exceptions into return values, since the caller may live in
 * another module.
 */
#include "qor_tesna_plugin_v4_impl/state_ifc_impl.h"

#include <atomic>
#include <exception>

#include "base/fmt.h"
#include "config/configuration.h"
#include "plugin_abi/self_counted.h"
#include "plugin_abi/state_callback_ifc.h"
#include "plugin_abi/xapi_fut.h"
#include "plugin_abi/xapi_in_element.h"
#include "plugin_abi/xapi_out_element.h"
#include "plugin_abi/xapi_in_string.h"
#include "plugin_abi/xapi_out_string.h"
#include "plugin_abi/xapi_settings_origin.h"
#include "qor_tesna_plugin_v4_impl/missing_handler.h"
#include "qor_tesna_plugin_v4_impl/node_handlers.h"
#include "qor_tesna_plugin_v4_impl/state_log.h"
#include "runtime/notify_sink.h"

namespace qor_tesna::plugin_v4 {

vopa::live_counter g_state_ifc_count{0};

namespace {

using registry_type = handler_registry<plugin_abi::state_callback_ifc>;

// Lives until the process ends, with the handlers still registered then:
// destroying it at exit would call into plug-ins whose runtime is gone.
registry_type& process_registry() {
  static registry_type* registry = new registry_type;
  return *registry;
}

class state_ifc_impl final : public plugin_abi::self_counted<plugin_abi::state_ifc> {
 public:
  // m_root has to stay declared before m_view and m_handlers: members are initialised in
  // declaration order, and both are built from it.
  explicit state_ifc_impl(std::string root)
      : m_root(std::move(root)),
        m_view(configuration_simple(m_root)),
        m_handlers(m_root, process_registry()) {
    state_log(vopa::format("create %1%", m_root));
  }

  std::int32_t version() override { return interface_version; }

  // The path is taken relative to this node and made full by m_view, so the new object stands on
  // its own. A failure gives a null pointer.
  state_ifc* get_state_ifc(key_view path) override {
    return guarded_new([&] { return new state_ifc_impl(m_view->full_path(path.str())); });
  }
  state_ifc* clone() override {
    return guarded_new([&] { return new state_ifc_impl(m_root); });
  }

  // The value is first copied into an element of this module, and only the copy is stored. The
  // last argument has no effect here.
  std::int32_t state_set(key_view key, element_in value, bool) override {
    return result_of([&] {
      qorjson::element copy;
      value.make(copy);
      m_view->set_element(key.str(), copy);
      return 0;
    });
  }
  // Answers 0 with the value filled in, or 1 with it left alone when the key is absent. An
  // exception also gives 1, so the caller cannot tell the two apart.
  std::int32_t state_get(key_view key, element_out value) override {
    return result_of([&] {
      qorjson::element found;
      if (!m_view->get_element(key.str(), found)) return 1;
      value.set(xapi_in<qorjson::element>(&found));
      return 0;
    });
  }
  // The fallback is 0 instead of the usual 1, because 1 would read as a size of one. A failure
  // thus looks like an empty node.
  std::int32_t state_get_size(key_view key) override {
    return result_of([&] { return static_cast<std::int32_t>(m_view->get_size(key.str())); }, 0);
  }
  std::int32_t state_del(key_view key) override {
    return result_of([&] {
      m_view->erase(key.str());
      return 0;
    });
  }
  std::int32_t state_notify_manage(key_view key, plugin_abi::state_notify_ifc* watcher, bool add,
                                   bool initial) override {
    return result_of([&] {
      m_view->notify_manage(key.str(), configuration_i::watcher(watcher), add, initial);
      return 0;
    });
  }

  // The older form has no wildcard argument and registers for the exact key.
  std::int32_t state_callback_manage_v1(key_view key, plugin_abi::state_callback_ifc* handler,
                                        bool add) override {
    return state_callback_manage(key, handler, add, false);
  }
  // The older form has no fallback argument and always asks for the fallback.
  void state_callback_invoke_v1(key_view key, element_in value, const element_fut& result) override {
    state_callback_invoke(key, value, result, true);
  }
  std::int32_t state_callback_manage(key_view key, plugin_abi::state_callback_ifc* handler, bool add,
                                     bool wildcard) override {
    return result_of([&] { return m_handlers.manage(key.str(), handler, add, wildcard); });
  }

  // The settings store comes with its own layer; until it is bound no node
  // has a settings view, so every settings operation answers 1.
  std::int32_t state_settings_init() override { return 0; }
  std::int32_t state_settings_get_str(key_view, xapi_out<std::string>, origin_in,
                                      origin_out) override {
    return 1;
  }
  std::int32_t state_settings_set_str(key_view, xapi_in<std::string>, origin_in) override {
    return 1;
  }
  std::int32_t state_settings_get(key_view, element_out, origin_in, origin_out) override { return 1; }
  std::int32_t state_settings_set(key_view, element_in, origin_in) override { return 1; }
  std::int32_t state_settings_erase(key_view, origin_in) override { return 1; }

  // Finds a handler for the key and lets it answer through the future. The lambda given to
  // dispatch makes the actual call; seen is the key text that dispatch passes on to the handler.
  void state_callback_invoke(key_view key, element_in value, const element_fut& result,
                             bool fallback) override {
    // The handler's view of the result, released after its call.
    element_fut answer(result);
    // Stays false both when no handler took the call and when dispatch threw, so either way the
    // code below gives the waiting caller an answer.
    bool taken = false;
    // A handler's exception is logged and ends here: the caller may be
    // another module. The call then fails unless it was answered.
    vopa::notify_sink("state_impl", [&] {
      taken = m_handlers.dispatch(
          key.str(), fallback, g_plugin_abi_impl_missing_handler,
          [&](plugin_abi::state_callback_ifc& handler, const std::string& seen) {
            return handler.state_callback(xapi_in<std::string>(&seen), value, answer);
          });
    });
    if (!taken) answer.set_exception("no handler");
  }

 private:
  // Private, so outside code can neither put an object on the stack nor delete one directly; its
  // life is left to the counting base class.
  ~state_ifc_impl() { state_log(vopa::format("delete %1%", m_root)); }

  // Failures stay in this module: the caller sees `failed`.
  template <class F>
  static std::int32_t result_of(F&& f, std::int32_t failed = 1) {
    // Catches everything, not only std::exception, because nothing may cross the module boundary.
    // The caller picks the value that stands for failure.
    try {
      return f();
    } catch (...) {
      return failed;
    }
  }
  template <class F>
  static state_ifc* guarded_new(F&& f) {
    // Covers the constructor as well: if building the view or the handlers throws, the caller gets
    // null and new has already released the memory.
    try {
      return f();
    } catch (...) {
      return nullptr;
    }
  }

  vopa::object_counter<&g_state_ifc_count> m_counted;
  const std::string m_root;
  vopa::refc_obj<configuration_i> m_view;
  node_handlers<plugin_abi::state_callback_ifc> m_handlers;
};

}  // namespace

// Unlike get_state_ifc and clone, this lets an exception from the constructor reach the caller.
plugin_abi::state_ifc* make_state_ifc(const std::string& root) { return new state_ifc_impl(root); }

}  // namespace qor_tesna::plugin_v4
