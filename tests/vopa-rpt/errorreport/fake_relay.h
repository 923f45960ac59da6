#pragma once

// A stand-in for the relay transport selection behind the automatic
// transport's handle API, with a scripted crash-dump server on the far end.
// While a fake_relay lives it is the installed automatic transport; its
// handles are the fake itself. Replies reach the engine the way the real
// multiplexer delivers them: from a thread of the fake, with the big lock
// held.

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "runtime/big_lock.h"
#include "netbuf/netbuf.h"
#include "packet/packet.h"
#include "packet/packet_containers.h"
#include "errorreport/autotransport_api.h"

namespace crash_test {

using file_list = std::vector<std::map<std::string, std::string>>;

// One offer the engine sent.
struct offer {
  file_list files;
  std::string small_information;
};

// One file the engine sent.
struct upload {
  unsigned long long id = 0;
  std::string data;
};

// Server replies, as the crash-dump service writes them.
inline vopa::netbuf accept_reply(unsigned long long age,
                                 const std::vector<unsigned long long>& ids) {
  vopa::netbuf message;
  vopa::vopa_packet<std::vector<unsigned long long>>::push(message, ids);
  vopa::vopa_packet<unsigned long long>::push(message, age);
  vopa::vopa_packet<std::string>::push(message, "accept_crashdumps");
  return message;
}

inline vopa::netbuf file_reply(const std::string& command, unsigned long long id) {
  vopa::netbuf message;
  vopa::vopa_packet<unsigned long long>::push(message, id);
  vopa::vopa_packet<std::string>::push(message, command);
  return message;
}

class fake_relay {
 public:
  // The server's script: the replies to an offer and to each uploaded file.
  // By default it accepts nothing it is offered and confirms every upload.
  std::function<std::vector<vopa::netbuf>(const offer&)> on_offer = [](const offer&) {
    return std::vector<vopa::netbuf>{};
  };
  std::function<std::vector<vopa::netbuf>(const upload&)> on_upload = [](const upload& u) {
    return std::vector<vopa::netbuf>{file_reply("crashdump_received", u.id)};
  };
  bool connect_succeeds = true;
  bool upload_send_succeeds = true;
  long long channel_id = 42;

  fake_relay() : m_previous(vopa::installed_autotransport_api()) {
    current() = this;
    vopa::install_autotransport_api(&table());
  }
  ~fake_relay() {
    stop_delivery();
    vopa::install_autotransport_api(m_previous);
    current() = nullptr;
  }
  fake_relay(const fake_relay&) = delete;
  fake_relay& operator=(const fake_relay&) = delete;

  // What the engine did, in the order it did it.
  struct record {
    int handles_made = 0;
    int handles_deleted = 0;
    int disconnects = 0;
    int pings = 0;
    int no_read_options = -1;
    std::string raw_parameters;
    std::string target;
    std::string service;
    int connect_timeout = 0;
    std::vector<offer> offers;
    std::vector<upload> uploads;
  };
  record seen() {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_seen;
  }

  // Sends a server message on the channel now, as if it came unasked.
  void server_sends(vopa::netbuf message) {
    queue([this, message]() mutable { m_received(m_user, channel_id, message.get_ptr()); });
  }
  // The connection breaks.
  void break_connection() {
    queue([this] { m_broken(m_user); });
  }
  // Waits up to five seconds for the engine to have sent n uploads.
  bool wait_for_uploads(std::size_t n) {
    std::unique_lock<std::mutex> hold(m_mutex);
    return m_changed.wait_for(hold, std::chrono::seconds(5),
                              [&] { return m_seen.uploads.size() >= n; });
  }

 private:
  static fake_relay*& current() {
    static fake_relay* relay = nullptr;
    return relay;
  }
  static fake_relay& of(vopa::autotransport_handle* handle) {
    return *reinterpret_cast<fake_relay*>(handle);
  }

  static const vopa::autotransport_api& table() {
    static const vopa::autotransport_api api = {
        [] {
          fake_relay& self = *current();
          self.start_delivery();
          std::lock_guard<std::mutex> hold(self.m_mutex);
          ++self.m_seen.handles_made;
          return reinterpret_cast<vopa::autotransport_handle*>(&self);
        },
        [](vopa::autotransport_handle* h) {
          of(h).stop_delivery();
          std::lock_guard<std::mutex> hold(of(h).m_mutex);
          ++of(h).m_seen.handles_deleted;
        },
        [](vopa::autotransport_handle* h, vopa::autotransport_api::report_fn report, void* user) {
          report(user, "trying tcp");
          (void)h;
        },
        [](vopa::autotransport_handle* h, int on) {
          std::lock_guard<std::mutex> hold(of(h).m_mutex);
          of(h).m_seen.no_read_options = on;
        },
        [](vopa::autotransport_handle* h, const char* text, int length) {
          std::lock_guard<std::mutex> hold(of(h).m_mutex);
          of(h).m_seen.raw_parameters.assign(text, length);
        },
        [](vopa::autotransport_handle* h, const char* address) {
          std::lock_guard<std::mutex> hold(of(h).m_mutex);
          of(h).m_seen.target = address;
        },
        [](vopa::autotransport_handle* h) {
          std::lock_guard<std::mutex> hold(of(h).m_mutex);
          ++of(h).m_seen.disconnects;
        },
        [](vopa::autotransport_handle* h, int timeout, void* user,
           vopa::autotransport_api::received_fn received, vopa::autotransport_api::broken_fn broken,
           vopa::autotransport_api::queue_empty_fn, vopa::autotransport_api::channel_closed_fn,
           vopa::autotransport_api::channel_error_fn, vopa::autotransport_api::pong_fn) {
          fake_relay& self = of(h);
          std::lock_guard<std::mutex> hold(self.m_mutex);
          self.m_seen.connect_timeout = timeout;
          self.m_user = user;
          self.m_received = received;
          self.m_broken = broken;
          return self.connect_succeeds ? 1 : 0;
        },
        [](vopa::autotransport_handle* h, const char* service) {
          std::lock_guard<std::mutex> hold(of(h).m_mutex);
          of(h).m_seen.service = service;
          return of(h).channel_id;
        },
        [](vopa::autotransport_handle* h, long long channel, void* packet) {
          return of(h).take_message(channel, vopa::netbuf(packet, true)) ? 1 : 0;
        },
        [](vopa::autotransport_handle* h, void*) {
          std::lock_guard<std::mutex> hold(of(h).m_mutex);
          ++of(h).m_seen.pings;
          return 1;
        },
        [](vopa::autotransport_handle*) { return 0LL; },
    };
    return api;
  }

  // Reads a message of the engine the way the server would, records it and
  // queues the script's replies.
  bool take_message(long long channel, vopa::netbuf message) {
    if (channel != channel_id) return false;
    std::string command;
    vopa::vopa_packet<std::string>::pop(message, command);
    std::vector<vopa::netbuf> replies;
    if (command == "accept_crashdumps") {
      offer o;
      vopa::vopa_packet<file_list>::pop(message, o.files);
      if (!message.empty()) {
        vopa::netbuf info;
        vopa::vopa_packet<vopa::netbuf>::pop(message, info);
        o.small_information = info.to_string();
      }
      record_change([&] { m_seen.offers.push_back(o); });
      replies = on_offer(o);
    } else if (command == "send_crashdump") {
      if (!upload_send_succeeds) return false;
      upload u;
      vopa::vopa_packet<unsigned long long>::pop(message, u.id);
      vopa::netbuf data;
      vopa::vopa_packet<vopa::netbuf>::pop(message, data);
      u.data = data.to_string();
      record_change([&] { m_seen.uploads.push_back(u); });
      replies = on_upload(u);
    }
    for (vopa::netbuf& reply : replies) server_sends(reply);
    return true;
  }

  template <class Change>
  void record_change(Change change) {
    std::lock_guard<std::mutex> hold(m_mutex);
    change();
    m_changed.notify_all();
  }

  void queue(std::function<void()> call) {
    std::lock_guard<std::mutex> hold(m_mutex);
    if (m_stopped) return;
    m_calls.push_back(std::move(call));
    m_changed.notify_all();
  }

  void deliver() {
    std::unique_lock<std::mutex> hold(m_mutex);
    for (;;) {
      m_changed.wait(hold, [&] { return m_stopped || !m_calls.empty(); });
      if (m_stopped) return;
      std::function<void()> call = std::move(m_calls.front());
      m_calls.pop_front();
      hold.unlock();
      {
        vopa::big_lock_guard big;
        call();
      }
      hold.lock();
    }
  }

  // Each handle gets a delivery thread of its own.
  void start_delivery() {
    stop_delivery();
    std::lock_guard<std::mutex> hold(m_mutex);
    m_calls.clear();
    m_stopped = false;
    m_delivery = std::thread([this] { deliver(); });
  }

  // No callback runs once this returns; later ones are dropped.
  void stop_delivery() {
    {
      std::lock_guard<std::mutex> hold(m_mutex);
      m_stopped = true;
      m_changed.notify_all();
    }
    if (m_delivery.joinable() && m_delivery.get_id() != std::this_thread::get_id())
      m_delivery.join();
  }

  const vopa::autotransport_api* const m_previous;  // the table installed before
  std::mutex m_mutex;
  std::condition_variable m_changed;
  record m_seen;
  std::deque<std::function<void()>> m_calls;
  bool m_stopped = true;
  std::thread m_delivery;
  void* m_user = nullptr;
  vopa::autotransport_api::received_fn m_received = nullptr;
  vopa::autotransport_api::broken_fn m_broken = nullptr;
};

}  // namespace crash_test
