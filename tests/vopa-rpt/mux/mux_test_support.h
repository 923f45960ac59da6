#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "mux/rpt_mux.h"
#include "mux/scripted_relay.h"
#include "netbuf/netbuf.h"
#include "runtime/object.h"
#include "settings/config_store.h"
#include "settings/memory_secret_store.h"
#include "settings/settings_support.h"
#include "tls/log_capture.h"
#include "tls/tls_test_certs.h"

namespace mux_test {

// The owner's side of a multiplexer: what arrives, per channel.
class recording_mux_sink : public vopa::rptMuxSink {
 public:
  void queue_empty() override {}
  void broken() override {
    std::lock_guard<std::mutex> hold(m_mutex);
    ++m_broken;
    m_changed.notify_all();
  }
  void received(long long channel, vopa::netbuf& data) override {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_data[channel] += data.to_string();
    m_changed.notify_all();
  }
  void channel_error(long long channel, std::string text) override {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_errors[channel] = text;
  }
  void channel_closed(long long) override {}
  void pong(const vopa::netbuf&) override {}
  void traffic(long long bytes, long long delay_ms) override {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_traffic.emplace_back(bytes, delay_ms);
  }
  std::vector<std::pair<long long, long long>> traffic_seen() {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_traffic;
  }
  bool service_address(const std::string&, const std::string&) override { return accept_address; }

  // Waits until bytes bytes have arrived on the channel (or the multiplexer
  // broke, or a minute has passed: a bound for a broken build, not protocol
  // time) and returns what did.
  std::string wait_for(long long channel, size_t bytes) {
    std::unique_lock<std::mutex> hold(m_mutex);
    m_changed.wait_for(hold, std::chrono::minutes(1),
                       [&] { return m_data[channel].size() >= bytes || m_broken > 0; });
    return m_data[channel];
  }
  std::string data(long long channel) {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_data[channel];
  }
  int broken_count() {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_broken;
  }

  bool accept_address = false;

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::map<long long, std::string> m_data;
  std::map<long long, std::string> m_errors;
  int m_broken = 0;
  std::vector<std::pair<long long, long long>> m_traffic;
};

// The grid the scripted relays belong to, with the test CA as its
// certificate.
inline string_map grid_data(const std::string& grid_name = "standin") {
  return {{"grid_id", "7"},
          {"grid_name", grid_name},
          {"tv_protocol", "1"},
          {"key_cs", tls_test::make_credentials().ca_cert}};
}

// A relay that answers with grid_data and runs TLS with the CA's server
// certificate.
inline relay_script standin_script(const string_map& data = grid_data()) {
  const tls_test::credentials& c = tls_test::make_credentials();
  relay_script script;
  script.response = accepted_response(data);
  script.cert = c.server_cert;
  script.key = c.server_key;
  return script;
}

// One multiplexer on one scripted relay.
struct connection {
  vopa::object<recording_mux_sink> sink{new recording_mux_sink};
  vopa::object<scripted_relay> relay;
  vopa::object<vopa::rptMux> mux;

  explicit connection(relay_script script, const std::string& original = "relay.test",
                      const std::string& predefined = "")
      : relay(new scripted_relay(std::move(script))),
        mux(new vopa::rptMux(sink, original, original, "", predefined, riro::CurrentUser, "")) {
    relay->set_sink(mux);
  }
  ~connection() { mux->disconnect(); }

  // start_and_wait's failure text, "" when it succeeded.
  std::string start(long timeout_seconds = 20) {
    try {
      mux->start_and_wait(relay, timeout_seconds);
    } catch (const vopa::exception& e) {
      return e.what();
    }
    return "";
  }
};

// Settings and keychain of one test: temporary folders and a keychain in
// memory.
class mux_environment {
 public:
  std::string grid_setting(const std::string& name, const std::string& grid = "standin") {
    return riro::get_config_string_ex(riro::CurrentUser, "Grid\\" + grid + "\\" + name, nullptr);
  }
  // Whether any settings file holds the text.
  bool in_settings_files(const std::string& text) {
    namespace fs = std::filesystem;
    for (const std::string& root : {m_dirs.system(), m_dirs.user()}) {
      if (!fs::exists(root)) continue;
      for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream content;
        content << in.rdbuf();
        if (content.str().find(text) != std::string::npos) return true;
      }
    }
    return false;
  }
  settings_test::memory_secret_store& keychain() { return m_keychain.store(); }

 private:
  settings_test::temp_config_dirs m_dirs;
  settings_test::scoped_memory_keychain m_keychain;
};

}  // namespace mux_test
