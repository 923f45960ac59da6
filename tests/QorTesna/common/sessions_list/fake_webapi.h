#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "json/element.h"
#include "relay/webapi2.h"
#include "runtime/fut.h"
#include "support/wait_until.h"

namespace qor_test {

// A web API client double: every call is recorded with a future that the
// test completes by hand, from any thread.
class fake_webapi final : public vopa::webapi2::i_client {
 public:
  struct call_record {
    std::string method;
    qorjson::element params;
    vopa::fut<qorjson::element> result;
    bool done = false;
  };

  void stop() override {}
  void set_session_params(const std::map<std::string, std::string>&) override {}
  std::string get_session_token() override { return ""; }
  vopa::fut<qorjson::element> call(const std::string& method,
                                   const qorjson::element& params) override {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_calls.push_back(call_record{method, params, {}});
    return m_calls.back().result;
  }

  std::size_t count() {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_calls.size();
  }
  call_record at(std::size_t i) {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_calls.at(i);
  }
  // True once at least n calls were made.
  bool wait_calls(std::size_t n) {
    return wait_until([&] { return count() >= n; }, std::chrono::seconds(20));
  }
  // The "databaseId" of each info call from index `from` on.
  std::vector<std::string> info_ids(std::size_t from) {
    std::lock_guard<std::mutex> hold(m_mutex);
    std::vector<std::string> ids;
    for (std::size_t i = from; i < m_calls.size(); ++i) {
      const qorjson::element* id = m_calls[i].params.c_get("databaseId");
      if (m_calls[i].method == "qortesna/session/info/1" && id && id->c_string())
        ids.push_back(*id->c_string());
    }
    return ids;
  }
  // Completes call i with the JSON text.
  void answer(std::size_t i, const std::string& json) {
    qorjson::element value;
    qorjson::element::parse_json(value, json.data(), static_cast<int>(json.size()));
    take(i).set(value);
  }
  void fail(std::size_t i, const std::string& text) { take(i).set_exception(vopa::exception(text)); }
  // Fails every call not yet completed; how many there were.
  std::size_t fail_open(const std::string& text) {
    std::vector<vopa::fut<qorjson::element>> open;
    {
      std::lock_guard<std::mutex> hold(m_mutex);
      for (call_record& each : m_calls) {
        if (each.done) continue;
        each.done = true;
        open.push_back(each.result);
      }
    }
    for (const auto& each : open) each.set_exception(vopa::exception(text));
    return open.size();
  }

 private:
  vopa::fut<qorjson::element> take(std::size_t i) {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_calls.at(i).done = true;
    return m_calls.at(i).result;
  }

  std::mutex m_mutex;
  std::vector<call_record> m_calls;
};

}  // namespace qor_test
