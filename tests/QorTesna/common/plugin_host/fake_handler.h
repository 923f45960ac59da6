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
#include "plugin_abi/refc_obj_class.h"

namespace qor_test {

// A call handler as another module would implement it: it counts its own
// references, deletes itself at 0 (bumping *destroyed), records the keys it
// is offered and answers `answer`, after running the optional action.
class fake_handler final : public plugin_abi::self_counted<vopa_abi::refc_obj_class> {
 public:
  using action_type = std::function<void(const std::string& key)>;

  fake_handler(std::string name, std::shared_ptr<std::atomic<int>> destroyed,
               std::int32_t answer = 0)
      : name(std::move(name)), m_destroyed(std::move(destroyed)), m_answer(answer) {}


  std::int32_t call(const std::string& key) {
    {
      std::lock_guard<std::mutex> hold(m_mutex);
      m_keys.push_back(key);
    }
    if (action) action(key);
    return m_answer;
  }

  std::vector<std::string> keys() {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_keys;
  }

  const std::string name;
  action_type action;

 private:
  ~fake_handler() { m_destroyed->fetch_add(1); }

  std::shared_ptr<std::atomic<int>> m_destroyed;
  std::int32_t m_answer;
  std::mutex m_mutex;
  std::vector<std::string> m_keys;
};

using fake_handle = vopa_abi::refc_obj<fake_handler>;

}  // namespace qor_test
