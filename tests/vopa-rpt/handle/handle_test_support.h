#pragma once

// Helpers of the transport handle's tests: a caller that records every
// callback of a connection, a handle that is deleted with the test, the
// handle's options, and a fixture with the relay stand-in in this process.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "handle/autotransport.h"
#include "handle/autotransport_connect.h"
#include "handle/autotransport_getters.h"
#include "handle/autotransport_options.h"
#include "handle/autotransport_traffic.h"
#include "mux/mux_test_support.h"
#include "net/socket_test_support.h"
#include "netbuf/netbuf.h"
#include "runtime/big_lock.h"
#include "support/relay_test_state.h"
#include "tools/relay/event_queue.h"
#include "tools/relay/relay_standin.h"
#include "tools/relay/test_services.h"
#include "transport/transport_test_support.h"

namespace handle_test {

using options_map = std::map<std::string, std::string>;

// The handle's options, read under the big lock.
inline options_map options_of(autotransport* handle) {
  vopa::big_lock_guard lock;
  return autotransport::state(handle).options;
}

// Every getter returns 0 and leaves its outputs as they were.
inline void expect_getters_fail(autotransport* h) {
  using getter = int (*)(autotransport*, const char**, int*);
  for (getter get : {&autotransport_get_original, &autotransport_get_connection_def,
                     &autotransport_get_connect_options, &autotransport_get_server}) {
    const char* const before = "untouched";
    const char* text = before;
    int length = -7;
    EXPECT_EQ(get(h, &text, &length), 0);
    EXPECT_EQ(text, before);
    EXPECT_EQ(length, -7);
  }
}

// A handle that lives as long as the test's object.
class handle {
 public:
  handle() : m_handle(autotransport_new()) {}
  ~handle() {
    if (m_handle) autotransport_delete(m_handle);
  }
  handle(const handle&) = delete;
  handle& operator=(const handle&) = delete;

  autotransport* get() const { return m_handle; }
  operator autotransport*() const { return m_handle; }
  // Deletes it now.
  void remove() {
    autotransport_delete(m_handle);
    m_handle = nullptr;
  }

 private:
  autotransport* m_handle;
};

// The caller's side of a connection: every callback as one line, in order
// ("received 2 <bytes>", "broken", "closed 3", "error 3 <text>", "pong
// <payload>"; the queue-empty events only counted), and the thread each
// broken callback ran on.
class recorder {
 public:
  // Runs inside each callback but broken, after it was recorded.
  std::function<void(const std::string& line)> on_event;

  int connect(autotransport* h, int timeout_seconds = 10) {
    return autotransport_connect(h, timeout_seconds, this, &received, &broken, &queue_empty,
                                 &channel_closed, &channel_error, &pong);
  }

  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_lines;
  }
  int count(const std::string& line) {
    std::lock_guard<std::mutex> hold(m_mutex);
    int n = 0;
    for (const std::string& l : m_lines) n += l == line;
    return n;
  }
  std::vector<std::thread::id> broken_threads() {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_broken_threads;
  }
  // Everything received on the channel so far.
  std::string data(long long channel) {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_data[channel];
  }
  // Waits (a bound for a broken build, not protocol time) until the
  // channel has brought `bytes` bytes or the connection broke.
  std::string wait_for_data(long long channel, std::size_t bytes) {
    std::unique_lock<std::mutex> hold(m_mutex);
    m_changed.wait_for(hold, std::chrono::seconds(30),
                       [&] { return m_data[channel].size() >= bytes || m_broken > 0; });
    return m_data[channel];
  }
  // Waits until a line equal to `line` was recorded.
  bool wait_for(const std::string& line) {
    std::unique_lock<std::mutex> hold(m_mutex);
    return m_changed.wait_for(hold, std::chrono::seconds(30), [&] {
      for (const std::string& l : m_lines)
        if (l == line) return true;
      return false;
    });
  }

 private:
  void add(const std::string& line, bool tell = true) {
    {
      std::lock_guard<std::mutex> hold(m_mutex);
      m_lines.push_back(line);
      m_changed.notify_all();
    }
    if (tell && on_event) on_event(line);
  }
  static recorder& of(void* user) { return *static_cast<recorder*>(user); }

  static void received(void* user, long long channel, void* buffer) {
    const std::string bytes = vopa::netbuf(buffer, true).to_string();
    {
      std::lock_guard<std::mutex> hold(of(user).m_mutex);
      of(user).m_data[channel] += bytes;
    }
    of(user).add("received " + std::to_string(channel) + " " + bytes);
  }
  static void broken(void* user) {
    {
      std::lock_guard<std::mutex> hold(of(user).m_mutex);
      ++of(user).m_broken;
      of(user).m_broken_threads.push_back(std::this_thread::get_id());
    }
    of(user).add("broken", false);
  }
  static void queue_empty(void* user) {
    std::lock_guard<std::mutex> hold(of(user).m_mutex);
    ++of(user).m_queue_empty;
  }
  static void channel_closed(void* user, long long channel) {
    of(user).add("closed " + std::to_string(channel));
  }
  static void channel_error(void* user, long long channel, const char* text) {
    of(user).add("error " + std::to_string(channel) + " " + text);
  }
  static void pong(void* user, void* buffer) {
    of(user).add("pong " + vopa::netbuf(buffer, true).to_string());
  }

  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::string> m_lines;
  std::map<long long, std::string> m_data;
  std::vector<std::thread::id> m_broken_threads;
  int m_broken = 0;
  int m_queue_empty = 0;
};

// The relay stand-in in this process with its multiplexer and the test
// services, settings and keychain of the test's own, no proxy from the
// environment.
class standin_test : public socket_test::socket_layer_test {
 protected:
  // A relay whose multiplexer settings and options the adjusters may
  // change first.
  std::unique_ptr<standin::relay_standin> start_relay(
      const std::function<void(standin::mux_settings&)>& adjust = {},
      const std::function<void(standin::relay_standin_options&)>& adjust_options = {}) {
    standin::relay_standin_options options;
    options.credentials = qor_test::relay_test_credentials();
    options.events = events.listener();
    standin::mux_settings mux;
    mux.services = standin::test_services();
    if (adjust) adjust(mux);
    options.mux = mux;
    if (adjust_options) adjust_options(options);
    return std::make_unique<standin::relay_standin>(options);
  }

  // A handle set up for the relay: its address as target, direct TCP only,
  // no stored connect options.
  static void aim(autotransport* h, const standin::relay_standin& relay,
                  const std::string& force = "direct") {
    const std::string target = "127.0.0.1:" + std::to_string(relay.port());
    autotransport_set_target(h, target.c_str());
    autotransport_set_force_transport(h, force.c_str());
    autotransport_set_no_read_options(h, 1);
  }

  // Waits for the relay's event that matches.
  bool relay_told(const std::function<bool(const standin::relay_event&)>& match) {
    return events.wait_for(match, std::chrono::seconds(30)).has_value();
  }
  bool connection_closed(int connection) {
    return relay_told([&](const standin::relay_event& e) {
      return e.name == "closed" && e.connection == connection;
    });
  }
  int mux_connections() { return count_events("mux"); }
  int count_events(const std::string& name) {
    int n = 0;
    for (const standin::relay_event& e : events.events()) n += e.name == name;
    return n;
  }

  transport_test::no_environment_proxy m_environment;
  mux_test::mux_environment env;
  standin::event_queue events;
};

}  // namespace handle_test
