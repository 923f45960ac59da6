/*
 * Gives plug-ins a handle on one node of the state tree, through which they read, write and watch
 * values, register and invoke callback handlers, and use settings. Values go through the node's
 * tree view, callbacks through its handler table and settings through a settings view that exists
 * only after state_settings_init. The handler table is built on one registry shared by the whole
 * process, while the settings view belongs to the single handle. Failures in the tree or the store
 * come back as result codes, and a failure to make a child or clone as null.
 */
#include "plugin_host/state_ifc_impl.h"

#include <atomic>
#include <exception>
#include <mutex>

#include "base/fmt.h"
#include "config/configuration.h"
#include "host_hooks/missing_handler.h"
#include "plugin_abi/self_counted.h"
#include "plugin_abi/state_callback_ifc.h"
#include "plugin_abi/xapi_fut.h"
#include "plugin_abi/xapi_in_element.h"
#include "plugin_abi/xapi_in_string.h"
#include "plugin_abi/xapi_out_element.h"
#include "plugin_abi/xapi_out_string.h"
#include "plugin_abi/xapi_settings_origin.h"
#include "plugin_host/node_handlers.h"
#include "plugin_host/state_log.h"
#include "runtime/notify_sink.h"
#include "settings_store/settings.h"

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
  explicit state_ifc_impl(std::string root)
      : m_root(std::move(root)),
        m_view(configuration_simple(m_root)),
        m_handlers(m_root, process_registry()) {
    state_log(vopa::format("create %1%", m_root));
  }

  std::int32_t version() override { return interface_version; }

  // The new handle is rooted at the full path that this node's view gives for path, so keys used
  // on it are relative to that deeper node.
  state_ifc* get_state_ifc(key_view path) override {
    return guarded_new([&] { return new state_ifc_impl(m_view->full_path(path.str())); });
  }
  // Only the root is carried over: the clone has no settings view, so its settings operations
  // answer 1 until state_settings_init is called on the clone itself.
  state_ifc* clone() override {
    return guarded_new([&] { return new state_ifc_impl(m_root); });
  }

  // The value is first made into an element of this module, and the tree is given that copy. The
  // unnamed flag has no effect.
  std::int32_t state_set(key_view key, element_in value, bool) override {
    return result_of([&] {
      qorjson::element copy;
      value.make(copy);
      m_view->set_element(key.str(), copy);
      return 0;
    });
  }
  // Answers 1 both for a key that is not found and for an exception, so a caller cannot tell the
  // two apart. The output is set only after a successful read.
  std::int32_t state_get(key_view key, element_out value) override {
    return result_of([&] {
      qorjson::element found;
      if (!m_view->get_element(key.str(), found)) return 1;
      value.set(xapi_in<qorjson::element>(&found));
      return 0;
    });
  }
  // A failure answers 0 here, not 1, because 1 would read as a real size.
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

  std::int32_t state_callback_manage_v1(key_view key, plugin_abi::state_callback_ifc* handler,
                                        bool add) override {
    return state_callback_manage(key, handler, add, false);
  }
  void state_callback_invoke_v1(key_view key, element_in value, const element_fut& result) override {
    state_callback_invoke(key, value, result, true);
  }
  std::int32_t state_callback_manage(key_view key, plugin_abi::state_callback_ifc* handler, bool add,
                                     bool wildcard) override {
    return result_of([&] { return m_handlers.manage(key.str(), handler, add, wildcard); });
  }

  // The node's settings view is made once, with the node as its owner; the
  // settings operations answer 1 until then and 2 where the store finds
  // nothing or refuses. Keys go to the store as given: they are full keys.
  std::int32_t state_settings_init() override {
    return result_of([&] {
      // A repeated call answers 0 at once and does not load the paths again.
      if (settings_view()) return 0;
      // Loaded outside the node's lock: loading reads the tree, whose
      // watchers may call back into this node.
      vopa::refc_obj<settings> view(new settings(m_root));
      // If loading throws, m_settings is still empty and the call answers 1, so the initialization
      // can be tried again.
      view->paths_load();
      std::lock_guard<std::mutex> hold(m_settings_mutex);
      // Two threads may both have loaded a view; the first one stored stays and the other is
      // dropped. Since hold is declared after view, the lock is released before the dropped view
      // is.
      if (!m_settings) m_settings = std::move(view);
      return 0;
    });
  }
  // The origin starts as the one asked for, is passed to the store's get, and goes back through
  // found. Neither output is written when the store finds nothing.
  std::int32_t state_settings_get_str(key_view key, xapi_out<std::string> value, origin_in asked,
                                      origin_out found) override {
    return with_settings([&](const settings& view) {
      plugin_abi::settings_origin origin = asked.get();
      std::string text;
      if (!view.get(key.str(), text, origin)) return refused;
      value.assign(text);
      found.set(origin);
      return 0;
    });
  }
  std::int32_t state_settings_set_str(key_view key, xapi_in<std::string> value,
                                      origin_in origin) override {
    return with_settings([&](const settings& view) {
      return view.set(key.str(), value.str(), origin.get()) ? 0 : refused;
    });
  }
  std::int32_t state_settings_get(key_view key, element_out value, origin_in asked,
                                  origin_out found) override {
    return with_settings([&](const settings& view) {
      plugin_abi::settings_origin origin = asked.get();
      qorjson::element element;
      if (!view.get(key.str(), element, origin)) return refused;
      value.set(element);
      found.set(origin);
      return 0;
    });
  }
  std::int32_t state_settings_set(key_view key, element_in value, origin_in origin) override {
    return with_settings([&](const settings& view) {
      qorjson::element element;
      value.make(element);
      return view.set(key.str(), element, origin.get()) ? 0 : refused;
    });
  }
  std::int32_t state_settings_erase(key_view key, origin_in origin) override {
    return with_settings([&](const settings& view) {
      return view.erase(key.str(), origin.get()) ? 0 : refused;
    });
  }

  void state_callback_invoke(key_view key, element_in value, const element_fut& result,
                             bool fallback) override {
    // The handler's view of the result, released after its call.
    element_fut answer(result);
    // Stays false when dispatch throws, because the assignment is then skipped; a handler that
    // throws therefore ends at the same set_exception as a key without a handler.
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
    // Without this the caller would wait on a result that nobody is going to set.
    if (!taken) answer.set_exception("no handler");
  }

 private:
  ~state_ifc_impl() { state_log(vopa::format("delete %1%", m_root)); }

  // Failures stay in this module: the caller sees `failed`.
  template <class F>
  static std::int32_t result_of(F&& f, std::int32_t failed = 1) {
    try {
      return f();
    } catch (...) {
      return failed;
    }
  }
  // The store found nothing or refused.
  static constexpr std::int32_t refused = 2;

  // Returns its own reference and gives up the lock on return, so the store is called unlocked.
  // The mutex is not recursive: a watcher calling back into this node's settings would otherwise
  // block on it.
  vopa::refc_obj<settings> settings_view() {
    std::lock_guard<std::mutex> hold(m_settings_mutex);
    return m_settings;
  }
  // 1 without a settings view, else what f answers for it.
  template <class F>
  std::int32_t with_settings(F&& f) {
    // An exception thrown by f also becomes 1. For state_settings_erase this gives 1 before the
    // initialization, 2 when the store refuses and 0 when it erases.
    return result_of([&] {
      const vopa::refc_obj<settings> view = settings_view();
      return view ? f(*view) : 1;
    });
  }

  template <class F>
  static state_ifc* guarded_new(F&& f) {
    try {
      return f();
    } catch (...) {
      return nullptr;
    }
  }

  vopa::object_counter<&g_state_ifc_count> m_counted;
  // Must stay declared before m_view and m_handlers: members are initialized in declaration order,
  // and both are built from it.
  const std::string m_root;
  vopa::refc_obj<configuration_i> m_view;
  node_handlers<plugin_abi::state_callback_ifc> m_handlers;
  std::mutex m_settings_mutex;
  vopa::refc_obj<settings> m_settings;
};

}  // namespace

// Unlike get_state_ifc and clone, this lets an exception from the constructor reach the caller.
plugin_abi::state_ifc* make_state_ifc(const std::string& root) { return new state_ifc_impl(root); }

}  // namespace qor_tesna::plugin_v4
