#pragma once

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "netbuf/netbuf.h"
#include "relay/webapi2_transport.h"

// A stand-in for the transport handle under a web API client: it records what
// the client sends and what it deletes, and can fail sends or run a step in
// the middle of one. Its handles are real heap objects that a send reads, so
// a send on a deleted handle is a use after free that AddressSanitizer
// reports.
namespace webapi2_test {

// What a fake handle is; clients see it as an opaque autotransport pointer.
struct fake_handle {
  std::atomic<int> sends{0};
};

inline fake_handle* as_fake(autotransport* h) { return reinterpret_cast<fake_handle*>(h); }

using transport_api_received = vopa::webapi2::transport_api::received_fn;
using transport_api_broken = vopa::webapi2::transport_api::broken_fn;
using transport_api_queue_empty = vopa::webapi2::transport_api::queue_empty_fn;
using transport_api_closed = vopa::webapi2::transport_api::channel_closed_fn;
using transport_api_error = vopa::webapi2::transport_api::channel_error_fn;
using transport_api_pong = vopa::webapi2::transport_api::pong_fn;

struct fake_transport {
  struct sent_frame {
    long long channel;
    std::string bytes;
  };

  std::mutex lock;
  std::vector<sent_frame> sent;
  int deleted = 0;
  int disconnects = 0;
  // Sends numbered from 1 across all handles; these fail.
  std::vector<int> failing_sends;
  int send_count = 0;
  // Runs inside the n-th send, after the frame was recorded.
  int hook_at_send = 0;
  std::function<void()> hook;

  static fake_transport*& current_slot() {
    static fake_transport* slot = nullptr;
    return slot;
  }
  static fake_transport& current() { return *current_slot(); }

  // A fresh handle, as autotransport_new makes one.
  static autotransport* new_handle() { return reinterpret_cast<autotransport*>(new fake_handle); }
  // The table whose entries work on current().
  static const vopa::webapi2::transport_api& api();

  int deleted_count() {
    std::lock_guard<std::mutex> guard(lock);
    return deleted;
  }

  std::vector<std::string> frames() {
    std::lock_guard<std::mutex> guard(lock);
    std::vector<std::string> out;
    for (const sent_frame& f : sent) out.push_back(f.bytes);
    return out;
  }
};

// Installs a fresh fake for the clients made during its life.
class fake_transport_scope {
 public:
  fake_transport_scope() {
    fake_transport::current_slot() = &m_fake;
    vopa::webapi2::install_transport_api(&fake_transport::api());
  }
  ~fake_transport_scope() {
    vopa::webapi2::install_transport_api(nullptr);
    fake_transport::current_slot() = nullptr;
  }
  fake_transport_scope(const fake_transport_scope&) = delete;
  fake_transport_scope& operator=(const fake_transport_scope&) = delete;
  fake_transport& fake() { return m_fake; }

 private:
  fake_transport m_fake;
};

inline const vopa::webapi2::transport_api& fake_transport::api() {
  static const vopa::webapi2::transport_api table = {
      // autotransport_new
      [] { return new_handle(); },
      // autotransport_delete
      [](autotransport* h) {
        {
          std::lock_guard<std::mutex> guard(current().lock);
          ++current().deleted;
        }
        delete as_fake(h);
      },
      [](autotransport*) {},
      [](autotransport*, const std::map<std::string, std::string>&) {},
      [](autotransport*, int) {},
      [](autotransport*, const char*) {},
      [](autotransport*, int) {},
      // autotransport_connect: the relay cannot be reached
      [](autotransport*, int, void*, transport_api_received, transport_api_broken,
         transport_api_queue_empty, transport_api_closed, transport_api_error,
         transport_api_pong) { return 0; },
      [](autotransport*, const char*) { return -1LL; },
      [](autotransport*, const char**, int*) { return 0; },
      // autotransport_send
      [](autotransport* h, long long channel, void* buffer) {
        ++as_fake(h)->sends;  // reads the handle: a deleted one is a use after free
        fake_transport& f = current();
        std::function<void()> hook;
        bool ok;
        {
          std::lock_guard<std::mutex> guard(f.lock);
          const int n = ++f.send_count;
          f.sent.push_back({channel, vopa::netbuf(buffer, true).to_string()});
          ok = std::find(f.failing_sends.begin(), f.failing_sends.end(), n) ==
               f.failing_sends.end();
          if (n == f.hook_at_send) hook = f.hook;
        }
        if (hook) hook();
        ++as_fake(h)->sends;
        return ok ? 1 : 0;
      },
      // autotransport_disconnect
      [](autotransport*) {
        std::lock_guard<std::mutex> guard(current().lock);
        ++current().disconnects;
      },
  };
  return table;
}

}  // namespace webapi2_test
