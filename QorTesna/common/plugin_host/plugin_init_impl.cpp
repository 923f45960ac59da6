/*
 * Implements the object through which plug-in libraries register their session plug-in types,
 * counters and named callbacks, and through which the host reads them back. One mutex guards the
 * three tables; named callbacks and the publishing of a plug-in's info run outside the table
 * locks, so they can call back in. A registration passes from the type table to the settings
 * schema and the root state, and ends with the status "loaded". Calls that can fail report it to
 * the plug-in as 1 instead of letting an exception out. The free functions at the end give the
 * host its own view by casting the interface back to the implementation.
 */
#include "plugin_host/plugin_init_impl.h"

#include <dlfcn.h>

#include <algorithm>
#include <map>

#include "base/exception.h"
#include "base/fmt.h"
#include "log/errlog.h"
#include "plugin_abi/refc_obj.h"
#include "plugin_abi/xapi_in_element.h"
#include "plugin_abi/xapi_in_string.h"
#include "plugin_abi/xapi_in_string_map.h"
#include "plugin_abi/xapi_netbuf.h"
#include "plugin_host/escaped_log.h"
#include "plugin_host/init_translation.h"
#include "plugin_host/plugin_info.h"
#include "plugin_host/plugin_init_mutex.h"
#include "runtime/notify_sink.h"
#include "runtime/rec_mutex.h"

namespace qor_tesna::plugin_v4 {
namespace {

constexpr const char* register_area = "register_plugin";
constexpr const char* manage_area = "callback_manage";
constexpr const char* invoke_area = "callback_invoke";
// Where a named callback let an exception out.
constexpr int site_named_callback = 11;

void log_line(const char* area, const std::string& text) { vopa::errlog(area).log(0, text); }

// The base address of the loaded module that holds address, or null.
const void* module_base(const void* address) {
  // dladdr returns 0 when no loaded module holds the address, so null covers that case as well.
  Dl_info info{};
  if (!address || ::dladdr(address, &info) == 0) return nullptr;
  return info.dli_fbase;
}

class plugin_init_impl final : public plugin_abi::init_ifc {
 public:
  using callback_handle = vopa_abi::refc_obj<plugin_abi::callback_ifc>;
  using callback_list = std::vector<callback_handle>;

  plugin_init_impl(vopa_api_t* api, plugin_abi::state_ifc* root) : m_root(root), m_api(api) {}

  std::int32_t version() override { return interface_version; }
  vopa_api_t* get_api() override { return m_api; }
  std::int32_t reserved_2() override { return 0; }
  std::int32_t translate(const char* context, const char* source, std::intptr_t, text_fn done,
                         void* user) override {
    return translate_for_plugin(context, source, {}, done, user);
  }
  std::int32_t reserved_4() override { return 1; }
  plugin_abi::state_ifc* get_state() override { return m_root.get_or_null(); }
  std::int32_t reserved_6() override { return 1; }
  std::int32_t translate_args(const char* context, const char* source,
                              xapi_in<std::map<std::string, std::string>> arguments, std::intptr_t,
                              text_fn done, void* user) override {
    std::map<std::string, std::string> copy;
    try {
      arguments.make(copy);
    } catch (...) {
      // done is not called on this path; the caller learns of the failure from the result alone.
      return 1;
    }
    return translate_for_plugin(context, source, copy, done, user);
  }

  std::int32_t register_plugin(const char* name, create_fn create, info_fn info) override {
    try {
      if (!name) throw vopa::exception("register_plugin");
      const std::string type(name);
      {
        // The check and the insertion share one lock, so two registrations of the same name cannot
        // both pass. The first one keeps the name.
        vopa::rec_lock hold(m_mutex);
        if (has_type(type)) {
          log_line(register_area, "failed to register plugin");
          return 1;
        }
        // Without a create function the name gets its info and its "loaded" status but no entry in
        // m_types, so has_type stays false for it.
        if (create) m_types.push_back({type, create});
      }
      publish_plugin_info(this, type, info);
      set_loaded(type);
      return 0;
    } catch (...) {
      log_line(register_area, "failed to register plugin");
      return 1;
    }
  }

  std::int32_t callback_manage(xapi_in<std::string> name, plugin_abi::callback_ifc* callback,
                               bool register_it) override {
    try {
      const std::string key = name.str();
      log_line(manage_area, vopa::format("%2% %1% ", key, register_it ? "register" : "unregister"));
      if (!callback) return 1;
      // Declared before the lock: the removed callback is released after
      // the mutex is left, so its destruction may call back in.
      callback_handle removed;
      vopa::rec_lock hold(m_mutex);
      if (register_it) {
        // A list created by this lookup cannot hold the callback yet and is filled at once, so no
        // empty list is left behind.
        callback_list& list = m_callbacks[key];
        if (find(list, callback) != list.end()) return 1;
        list.emplace_back(callback);
        return 0;
      }
      auto entry = m_callbacks.find(key);
      if (entry == m_callbacks.end()) return 1;
      auto found = find(entry->second, callback);
      if (found == entry->second.end()) return 1;
      // Moved out before the erase, so the reference lives on in removed until the mutex is left.
      removed = std::move(*found);
      entry->second.erase(found);
      if (entry->second.empty()) m_callbacks.erase(entry);
      return 0;
    } catch (...) {
      return 1;
    }
  }

  std::int32_t callback_invoke(xapi_in<std::string> name, xapi_in<vopa::netbuf> data) override {
    try {
      const std::string key = name.str();
      callback_list copy;
      {
        vopa::rec_lock hold(m_mutex);
        auto entry = m_callbacks.find(key);
        // The copied handles hold references, so a callback unregistered during the walk stays
        // alive and is still called in this round.
        if (entry != m_callbacks.end()) copy = entry->second;
      }
      if (copy.empty()) {
        // A callback registered as "dump_counters" takes the place of this built-in dump. With no
        // callback under the name the result is still 0.
        if (key == "dump_counters") log_line(invoke_area, counters().to_javascript());
        return 0;
      }
      // Called without the mutex: a callback may manage or invoke callbacks.
      for (const callback_handle& callback : copy) {
        try {
          callback->callback(name, data);
        } catch (...) {
          // The contract forbids it; the exception stays here, the
          // callbacks after this one are not called, and the caller learns
          // that the invocation failed.
          log_escaped(invoke_area, site_named_callback);
          return 1;
        }
      }
      return 0;
    } catch (...) {
      return 1;
    }
  }

  void register_counter(const char* name, vopa::atomic* counter) override {
    if (!name || !counter) return;
    vopa::notify_sink(register_area, [&] {
      vopa::rec_lock hold(m_mutex);
      // A second registration under the same name replaces the address.
      m_counters[name] = counter;
    });
  }

  // Host side.
  std::vector<registered_type> types() {
    vopa::rec_lock hold(m_mutex);
    return m_types;
  }
  qorjson::element counters() {
    qorjson::element out;
    auto& members = out.make_object();
    vopa::rec_lock hold(m_mutex);
    for (const auto& [name, counter] : m_counters) members[name].make_number() = counter->load();
    return out;
  }
  bool has_type(const std::string& name) {
    vopa::rec_lock hold(m_mutex);
    return std::any_of(m_types.begin(), m_types.end(),
                       [&](const registered_type& t) { return t.name == name; });
  }
  void forget_module(const void* address) {
    const void* base = module_base(address);
    // Entries whose own address lies in no loaded module also give null, so comparing them with a
    // null base would erase them.
    if (!base) return;
    vopa::rec_lock hold(m_mutex);
    std::erase_if(m_types, [&](const registered_type& t) {
      // With a library based at 0x10000, a create function at 0x11a40 gives 0x10000 and is
      // removed, while one from a library based at 0x50000 stays.
      return module_base(reinterpret_cast<const void*>(t.create)) == base;
    });
    std::erase_if(m_counters, [&](const auto& entry) { return module_base(entry.second) == base; });
  }
  vopa::rec_mutex& mutex() { return m_mutex; }

 private:
  static callback_list::iterator find(callback_list& list, plugin_abi::callback_ifc* callback) {
    return std::find_if(list.begin(), list.end(),
                        [&](const callback_handle& h) { return h.get_or_null() == callback; });
  }

  // Type "demo" is written to "config.plugins.demo.status". A result other than 0 becomes an
  // exception, which register_plugin turns into its own 1.
  void set_loaded(const std::string& type) {
    const std::string key = "config.plugins." + type + ".status";
    qorjson::element value;
    value.make_string() = "loaded";
    if (m_root.get()->state_set(xapi_in<std::string>(&key), xapi_in<qorjson::element>(&value),
                                false) != 0)
      throw vopa::exception("state_set");
  }

  std::vector<registered_type> m_types;
  vopa_abi::refc_obj<plugin_abi::state_ifc> m_root;
  // Not owned: an address must stay valid while it is listed, as counters() reads through it.
  std::map<std::string, vopa::atomic*> m_counters;
  // Has to be recursive: register_plugin calls has_type while holding it, and has_type locks it
  // again.
  vopa::rec_mutex m_mutex;
  std::map<std::string, callback_list> m_callbacks;
  vopa_api_t* const m_api;
};

// The cast is unchecked, so passing an init_ifc of another class is undefined behaviour.
plugin_init_impl& impl(plugin_abi::init_ifc* init) { return *static_cast<plugin_init_impl*>(init); }

}  // namespace

plugin_abi::init_ifc* make_plugin_init(vopa_api_t* api, plugin_abi::state_ifc* root) {
  return new plugin_init_impl(api, root);
}

std::vector<registered_type> registered_types(plugin_abi::init_ifc* init) { return impl(init).types(); }

qorjson::element collect_counters(plugin_abi::init_ifc* init) { return impl(init).counters(); }

bool plugin_type_registered(plugin_abi::init_ifc* init, const std::string& name) {
  return impl(init).has_type(name);
}

void forget_module_registrations(plugin_abi::init_ifc* init, const void* address) {
  impl(init).forget_module(address);
}

// Lets publish_plugin_info hold the same mutex around settings::schema_add, so that schemas are
// added one at a time.
vopa::rec_mutex& init_mutex(plugin_abi::init_ifc* init) { return impl(init).mutex(); }

}  // namespace qor_tesna::plugin_v4
