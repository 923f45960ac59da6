#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "json/element.h"
#include "plugin_state/state_callback_proxy.h"
#include "runtime/executor.h"

namespace qor_test {

// A handler class as a module declares one: the two counting slots on the
// proxy's count; it answers through `answer`, records the thread each call
// ran on and bumps *destroyed at its end.
class test_proxy final : public plugin::state_callback_proxy {
 public:
  using answer_type =
      std::function<qorjson::element(const std::string& key, const qorjson::element& value)>;

  test_proxy(std::shared_ptr<std::atomic<int>> destroyed, answer_type answer,
             vopa::executor ex = {})
      : state_callback_proxy(ex), m_destroyed(std::move(destroyed)), m_answer(std::move(answer)) {}

  std::int32_t add_ref() override { return count_add_ref(); }
  std::int32_t release() override { return count_release(); }

  qorjson::element handle_callback(const std::string& key, const qorjson::element& value) override {
    ran_on = std::this_thread::get_id();
    return m_answer(key, value);
  }

  std::vector<std::string> keys() const { return get_handled_keys(); }

  std::thread::id ran_on;

 private:
  ~test_proxy() override { m_destroyed->fetch_add(1); }

  std::shared_ptr<std::atomic<int>> m_destroyed;
  answer_type m_answer;
};

}  // namespace qor_test
