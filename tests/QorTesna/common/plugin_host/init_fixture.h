#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "host_runtime.h"
#include "json/element.h"
#include "plugin_abi/callback_ifc.h"
#include "plugin_abi/refc_obj.h"
#include "plugin_abi/self_counted.h"
#include "plugin_abi/xapi_in_string.h"
#include "plugin_abi/xapi_netbuf.h"
#include "plugin_abi/xapi_out_element.h"
#include "plugin_host/plugin_init_impl.h"
#include "plugin_host/state_ifc_impl.h"
#include "tls/log_capture.h"

namespace qor_test {

// A named callback as another module implements it: it counts its own
// references and runs body with the name and the data's text.
class callback_double final : public plugin_abi::self_counted<plugin_abi::callback_ifc> {
 public:
  using body_type = std::function<void(const std::string& name, const std::string& data)>;
  explicit callback_double(body_type body = {}) : m_body(std::move(body)) {}

  std::int32_t callback(xapi_in<std::string> name, xapi_in<vopa::netbuf> data) override {
    calls.fetch_add(1);
    if (m_body) m_body(name.str(), data.get().to_string());
    return 0;
  }

  std::atomic<int> calls{0};

 private:
  body_type m_body;
};

using callback_handle = vopa_abi::refc_obj<callback_double>;

// A fresh init object over a root node of its own, with the log captured.
// Init objects are never destroyed; the list keeps them reachable for the
// leak checker.
class InitFixture : public testing::Test {
 protected:
  InitFixture() : root_path(next_root()), init(make()) {}

  // The value at key below the root, or null.
  qorjson::element state(const std::string& key) {
    qorjson::element found;
    init->get_state()->state_get(xapi_in<std::string>(&key), xapi_out<qorjson::element>(&found));
    return found;
  }
  // The JSON text of the value at key; "" where there is none.
  std::string state_text(const std::string& key) {
    qorjson::element found = state(key);
    return found.kind() == qorjson::kind_null ? "" : found.to_javascript();
  }

  std::int32_t invoke(const std::string& name, const std::string& data = "") {
    vopa::netbuf buffer;
    buffer.append(data);
    return init->callback_invoke(xapi_in<std::string>(&name), xapi_in<vopa::netbuf>(&buffer));
  }
  std::int32_t manage(const std::string& name, plugin_abi::callback_ifc* callback, bool add) {
    return init->callback_manage(xapi_in<std::string>(&name), callback, add);
  }

  std::vector<std::string> type_names() {
    std::vector<std::string> names;
    for (const auto& type : qor_tesna::plugin_v4::registered_types(init)) names.push_back(type.name);
    return names;
  }

  log_capture log;
  const std::string root_path;
  plugin_abi::init_ifc* const init;

 private:
  static std::string next_root() {
    static std::atomic<int> counter{0};
    return "init_test." + std::to_string(counter.fetch_add(1));
  }
  plugin_abi::init_ifc* make() {
    static auto* kept = new std::vector<plugin_abi::init_ifc*>;
    static std::mutex kept_mutex;
    plugin_abi::init_ifc* made = qor_tesna::plugin_v4::make_plugin_init(
        &host_runtime(), qor_tesna::plugin_v4::make_state_ifc(root_path));
    std::lock_guard<std::mutex> hold(kept_mutex);
    kept->push_back(made);
    return made;
  }
};

// Receives a translated text into the std::string at user.
inline void take_text(void* user, xapi_in<vopa::netbuf> text) {
  *static_cast<std::string*>(user) = text.get().to_string();
}

}  // namespace qor_test
