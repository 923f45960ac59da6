#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "json/element.h"
#include "plugin_abi/self_counted.h"
#include "plugin_abi/refc_obj.h"
#include "plugin_abi/state_callback_ifc.h"
#include "plugin_abi/xapi_fut.h"
#include "plugin_abi/xapi_in_element.h"
#include "plugin_abi/xapi_in_string.h"

namespace qor_test {

// A state-call handler as another module would implement it: it counts its
// own references (bumping *destroyed at its end), records the keys it is
// offered and runs `answer` with the key, a copy of the value and the result.
class state_handler_double final : public plugin_abi::self_counted<plugin_abi::state_callback_ifc> {
 public:
  using answer_type = std::function<std::int32_t(const std::string& key,
                                                 const qorjson::element& value,
                                                 const xapi_fut<qorjson::element>& result)>;

  state_handler_double(std::shared_ptr<std::atomic<int>> destroyed, answer_type answer)
      : m_destroyed(std::move(destroyed)), m_answer(std::move(answer)) {}

  std::int32_t state_callback(xapi_in<std::string> key, xapi_in<qorjson::element> value,
                              const xapi_fut<qorjson::element>& result) override {
    std::string seen = key.str();
    {
      std::lock_guard<std::mutex> hold(m_mutex);
      m_keys.push_back(seen);
    }
    return m_answer(seen, value.make(), result);
  }

  std::vector<std::string> keys() {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_keys;
  }

 private:
  ~state_handler_double() { m_destroyed->fetch_add(1); }

  std::shared_ptr<std::atomic<int>> m_destroyed;
  answer_type m_answer;
  std::mutex m_mutex;
  std::vector<std::string> m_keys;
};

}  // namespace qor_test
