#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "plugin_abi/self_counted.h"
#include "plugin_abi/refc_obj.h"
#include "plugin_abi/state_notify_ifc.h"

namespace qor_test {

// A watcher as another module would implement it: it counts its own
// references and deletes itself at 0, bumping *destroyed (shared, since a
// watcher left subscribed is only released when the document goes at exit). It records every
// path it hears and then runs the optional action.
class counted_watcher final : public plugin_abi::self_counted<plugin_abi::state_notify_ifc> {
 public:
  using action_type = std::function<void(const std::string& path)>;

  explicit counted_watcher(std::shared_ptr<std::atomic<int>> destroyed, action_type action = {})
      : m_destroyed(std::move(destroyed)), m_action(std::move(action)) {}

  void notify(xapi_in<std::string> path) override {
    std::string text = path.str();
    {
      std::lock_guard<std::mutex> hold(m_mutex);
      m_paths.push_back(text);
    }
    if (m_action) m_action(text);
  }

  std::vector<std::string> paths() {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_paths;
  }
  std::size_t calls() {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_paths.size();
  }
  void forget() {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_paths.clear();
  }

 private:
  ~counted_watcher() { m_destroyed->fetch_add(1); }

  std::shared_ptr<std::atomic<int>> m_destroyed;
  action_type m_action;
  std::mutex m_mutex;
  std::vector<std::string> m_paths;
};

using watcher_handle = vopa_abi::refc_obj<plugin_abi::state_notify_ifc>;

// A fresh root for each test: the document is shared by the whole process.
inline std::string fresh_root() {
  static std::atomic<int> counter{0};
  return "cfg_test" + std::to_string(counter.fetch_add(1));
}

}  // namespace qor_test
